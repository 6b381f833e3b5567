#pragma once

#include "HidUtil/UpdateProtocol.h"
#include "update/PlainFile.h"
#include "update/ReportWriter.h"
#include "update/TransferTimeouts.h"
#include "update/UpdPackage.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
/** The firmware transfer: the worker's body, its waits and its replies.

    run() is called on the worker thread. Replies and device events reach it
    through handOverReply() and deviceChanged(), from any thread; stop() ends
    it promptly from any thread.

    A reply only answers the request written after it was last cleared, so a
    reply that came after its own wait had given up never answers the next
    request. Device events are kept apart from replies and never cleared: a
    removal or attach ends the current wait, or the next one, whenever it
    happens.
*/
class Transfer final
{
public:
    /** What the transfer needs from its owner; called on the worker thread,
        except writeReport, which runs on the transfer's writer thread. */
    struct Host
    {
        virtual ~Host() = default;
        /** Writes one report of UpdateProtocol::reportSize bytes; false when
            it could not be written. A write that takes longer than the write
            limit counts as failed. */
        virtual bool writeReport (uint8_t* report) = 0;
        virtual void requestSequence (int sequence) = 0;
        virtual void setProgress (double progress) = 0;
    };

    /** What the transfer made of the end of a wait, for an observer to word. */
    enum class Verdict
    {
        startAccepted,
        notStartReply, // a failure
        blockAccepted,
        blockSkipped, // by the mixer; the transfer goes on
        chunkAccepted,
        blockDone,
        notChunkReply, // a failure
        notBlockEndReply, // a failure
        busy, // the finish goes on
        finished,
        finishedAfterFailure,
        notFinishReply, // a failure
        deviceChanged, // the mixer was removed or attached: a failure
        stopped,
        notWritten, // so no reply: a failure
        noReply, // within the limit: a failure
        lateReplyDropped // the late reply to an earlier report
    };

    /** Sees every report both ways and what the transfer made of it, for a
        trace. Phases are "start", "block-N", "data-N.J" (chunk J of block N,
        both from 1 and 0) and "finish". */
    struct Observer
    {
        virtual ~Observer() = default;
        /** Worker thread: a report was handed to the host at sentMs (on
            juce::Time::getMillisecondCounterHiRes, as every time here). */
        virtual void reportSent (const juce::String& phase, const uint8_t* report, bool written, double sentMs) = 0;
        /** Worker thread: a wait ended, with the reply taken (length > 0, and
            when it arrived, on juce::Time::getMillisecondCounterHiRes) or
            without one (length 0), and what the transfer made of it; limitMs
            is the wait's limit. */
        virtual void waitEnded (const juce::String& phase,
                                const uint8_t* reply,
                                int length,
                                double arrivedMs,
                                Verdict verdict,
                                int limitMs) = 0;
        /** Any thread: a report that came while an earlier one still waited
            to be taken; it answers nothing. */
        virtual void replyDropped (const uint8_t* reply, int length, double arrivedMs) = 0;
    };

    /** What the start report announces: read from the package at start-up. */
    struct Announcement
    {
        int32_t version = -1;
        int32_t payloadSize = 0;
        std::array<bool, UpdPackage::numBlocks> write {};
        std::array<uint32_t, UpdPackage::numBlocks> length {};
        std::array<uint16_t, UpdPackage::numBlocks> crc {};

        /** The folder the package files lie in, and the one chosen at
            start-up (UpdPackage::choose) or named on a command line; the
            blocks are read from it. */
        juce::File packageFolder;
        juce::String fileName = UpdPackage::preferredFileName;

        /** True when a parsed package carries exactly these tables and version. */
        bool describes (const UpdPackage::Result& package) const noexcept;
    };

    explicit Transfer (TransferTimeouts timeouts = {});

    /** The worker's body: announces, sends and finishes, then requests
        SEQ_COMPLETE or SEQ_ERROR from the host. */
    void run (Host& host, const Announcement& announcement);

    /** The same, telling observer (when not null) about every report; it is
        told nothing once run has returned. */
    void run (Host& host, const Announcement& announcement, Observer* observer);

    //==============================================================================
    /** Any thread. An input report from the mixer: the first length bytes
        (at most 64) replace those of lastReport, and the worker wakes. */
    void handOverReply (const uint8_t* data, int length);

    /** Any thread. The mixer was removed or attached: lastReport is cleared
        and the current or next wait ends at once. */
    void deviceChanged();

    /** Any thread. The worker ends promptly, requesting SEQ_ERROR. */
    void stop();

    /** Before a start: forgets every earlier reply, event and stop. */
    void reset();

    /** Waits until no report is being written: before what the host writes
        through is released. Only the operating system bounds this wait. */
    void waitForWrites();

    /** The limits this transfer runs with. */
    const TransferTimeouts& getTimeouts() const noexcept { return timeouts; }

    /** Reads and checks one block of the package against the announcement:
        its record header (tag, write flag, length), its data and both CRCs.
        False for a short read or any mismatch. */
    static bool readBlock (juce::InputStream& in,
                           int64_t dataOffset,
                           const Announcement& announcement,
                           int index,
                           std::vector<uint8_t>& data);

private:
    enum class Wait
    {
        reply, // a reply arrived and was copied out
        noReply, // the limit passed, or the report could not be written
        deviceChanged, // the mixer was removed or attached
        stopped
    };

    /** Hands a report to the writer; replies that came before it are no
        answer to it. With an observer it waits for the write's outcome, which
        otherwise the wait for the reply learns. */
    void send (Host& host, uint8_t* report);
    /** Waits until the report being written is back, or its limit passed. */
    void awaitWrite();
    /** Called by the writer's thread when a write is back. */
    void writeDone (uint64_t ticket, bool ok);
    /** Waits for the reply to the report last sent; a reply the filter drops
        is not taken. Sets lastWritten and writeMayLand. */
    Wait waitForReply (int limitMs, uint8_t* reply, const std::function<bool (const uint8_t*)>& drop = nullptr);
    void tellSent (const char* phase, int block, int chunk, const uint8_t* report, bool written);
    void tellWait (Wait wait, const uint8_t* reply, int limitMs, Verdict verdict);
    /** After a wait that ended without a reply: whether its report may still
        be answered. */
    bool replyMayStillCome (Wait wait) const noexcept;

    //==============================================================================
    // The steps of run().
    enum class Outcome
    {
        success,
        failure, // the finish still runs, then SEQ_ERROR
        abandoned // SEQ_ERROR at once: no start was accepted, or a stop came
    };

    /** Checks that the file still holds what is announced, then sends the
        start report and takes its reply. */
    Outcome start (Host& host, const Announcement& announcement, const juce::File& file);
    /** Reads every block, and sends those to be written. */
    Outcome sendBlocks (Host& host, const Announcement& announcement, const juce::File& file);
    /** The block start report, then the block's data reports. */
    Outcome sendBlock (Host& host, int index, const std::vector<uint8_t>& block);
    /** Sends finish reports until the mixer has finished (true) or fails. */
    bool finish (Host& host, bool success);

    /** Parses the package on a reading thread; false when a stop came first. */
    bool readPackage (const juce::File& file, UpdPackage::Result& package);
    /** Reads one block on a reading thread and checks it against the announcement. */
    Outcome readBlockOf (const juce::File& file,
                         const Announcement& announcement,
                         const UpdPackage::Result& package,
                         int index,
                         std::vector<uint8_t>& block);

    // Worker only: set when a written report's wait ran out, so that its
    // reply may still come during the finish.
    bool lateReplyOwed = false;
    juce::String observedPhase;
    double lastSentMs = 0.0; // worker only
    // Worker only: whether the last report was written, or, when not,
    // whether it may still reach the mixer (its write ran out of time).
    bool lastWritten = false;
    bool writeMayLand = false;
    bool pause (int ms);
    void forgetStaleReplies();

    /** Runs work on a thread of its own and waits for its end or a stop, so
        that a read the system holds (a stalled network share, a file that
        never gives its bytes) never keeps the worker from a stop. work may
        outlive this transfer: it owns everything it touches. False when a
        stop came first; work is then left to end on its own. */
    bool readAside (std::function<void()> work);
    struct ReadAside;

    const TransferTimeouts timeouts;

    // The percent of the last accepted data reply.
    std::atomic<double> lastPercent { 0.0 };

    // Guards everything below; replyEvent is signalled while a reply or a
    // device event waits to be taken, or a stop was asked for.
    juce::CriticalSection lock;
    juce::WaitableEvent replyEvent { true };
    uint8_t lastReport[UpdateProtocol::reportSize] {};
    bool replyArrived = false;
    bool devicePending = false;
    int lastLength = 0;
    double lastArrivedMs = 0.0;
    Observer* observer = nullptr;

    // The report being written: its ticket, whether it is still under way,
    // and when it was posted and came back. The worker sleeps through a
    // write's end unless it asked to be woken by it.
    uint64_t writeTicket = 0;
    bool writePending = false;
    bool writeOk = false;
    bool wakeOnWrite = false;
    double writePostedMs = 0.0;
    double writeBackMs = 0.0;

    std::shared_ptr<ReadAside> currentRead; // the read the worker waits for, if any

    std::atomic<bool> stopRequested { false };
    juce::WaitableEvent stopEvent { true };

    // Last, so that it goes first: a write still under way comes back to a
    // whole transfer.
    ReportWriter writer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Transfer)
};
