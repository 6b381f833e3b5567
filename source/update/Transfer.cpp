#include "update/Transfer.h"
#include "update/PlainFile.h"
#include "update/Sequence.h"
#include <cmath>
#include <thread>

namespace
{
    constexpr uint8_t startCommand = 0xF0;
    constexpr uint8_t blockStartCommand = 0xF1;
    constexpr uint8_t finishCommand = 0xF2;
    constexpr uint8_t dataCommand = 0xF3;

    constexpr uint8_t busyReply = 0xF7;
    constexpr uint8_t startAccepted = 0xF8;
    constexpr uint8_t accepted = 0xF9;
    constexpr uint8_t blockDone = 0xFB;
    constexpr uint8_t finished = 0xFC;
    constexpr uint8_t blockDoneAlt = 0xFE;

    constexpr uint32_t chunkSize = 62;
} // namespace

//==============================================================================
bool Transfer::Announcement::describes (const UpdPackage::Result& package) const noexcept
{
    if (! package.isValid() || package.version != version)
        return false;

    for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
    {
        const auto& block = package.blocks[i];

        if (block.write != write[i] || block.length != length[i] || block.crc != crc[i])
            return false;
    }

    return true;
}

//==============================================================================
// Shared by the worker and one reading thread; whichever ends last frees it.
struct Transfer::ReadAside
{
    juce::WaitableEvent over { true }; // the work's end, or a stop
    std::atomic<bool> done { false };
};

//==============================================================================
Transfer::Transfer (TransferTimeouts timeoutsToUse)
    : openFile ([] (const juce::File& file) { return PlainFile::openForReading (file); })
    , timeouts (timeoutsToUse)
{
}

void Transfer::setFileOpener (FileOpener opener) { openFile = std::move (opener); }

bool Transfer::readAside (std::function<void()> work)
{
    auto read = std::make_shared<ReadAside>();

    {
        const juce::ScopedLock sl (lock);

        if (stopRequested)
            return false;

        currentRead = read;
    }

    // Detached: after a stop nothing waits for it, and it frees only what it owns.
    std::thread (
        [read, job = std::move (work)]
        {
            job();
            read->done = true;
            read->over.signal();
        })
        .detach();

    read->over.wait (-1);

    const juce::ScopedLock sl (lock);
    currentRead.reset();
    return read->done;
}

void Transfer::reset()
{
    const juce::ScopedLock sl (lock);
    replyArrived = false;
    devicePending = false;
    stopRequested = false;
    writePending = false;
    replyEvent.reset();
    stopEvent.reset();
    writer.reset();
    lastPercent = 0.0;
}

void Transfer::waitForWrites() { writer.waitUntilIdle(); }

void Transfer::handOverReply (const uint8_t* data, int length)
{
    const auto count = juce::jlimit (0, reportSize, length);

    if (data == nullptr || count == 0)
        return;

    const juce::ScopedLock sl (lock);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // The first report after a request is its reply: a second one arriving
    // before the worker took it must not replace it.
    if (replyArrived)
    {
        if (observer != nullptr)
            observer->replyDropped (data, count, now);

        return;
    }

    std::memcpy (lastReport, data, (size_t) count);
    lastLength = count;
    lastArrivedMs = now;
    replyArrived = true;

    // While its report is still being written, the write's end wakes the
    // worker instead: it takes no reply before then.
    if (! writePending)
        replyEvent.signal();
}

void Transfer::deviceChanged()
{
    const juce::ScopedLock sl (lock);
    std::memset (lastReport, 0, sizeof (lastReport));
    replyArrived = false;
    devicePending = true;
    replyEvent.signal();
}

void Transfer::stop()
{
    stopRequested = true;

    {
        const juce::ScopedLock sl (lock);
        replyEvent.signal();

        if (currentRead != nullptr)
            currentRead->over.signal();
    }

    stopEvent.signal();
    writer.cancel();
}

//==============================================================================
void Transfer::send (Host& host, uint8_t* report)
{
    // Taken before the write: its reply may come before the write returns.
    lastSentMs = juce::Time::getMillisecondCounterHiRes();
    lastWritten = false;
    writeMayLand = false;

    {
        // Under the lock, so that the write's end is never told before its
        // ticket is known.
        const juce::ScopedLock sl (lock);
        writePending = true;
        writeOk = false;
        wakeOnWrite = observer != nullptr;
        writePostedMs = lastSentMs;

        // Stale replies are forgotten on the writer's thread just before the
        // report goes out: one that lands while the write is being handed
        // over came before the report and is no answer to it.
        writeTicket = writer.post (
            [this, &host] (uint8_t* r)
            {
                forgetStaleReplies();
                return host.writeReport (r);
            },
            [this] (uint64_t ticket, bool ok) { writeDone (ticket, ok); },
            report,
            reportSize);

        // Refused: an earlier write is still under way, or a stop came.
        if (writeTicket == 0)
            writePending = false;
    }

    // The trace tells each report's outcome before its reply.
    if (observer != nullptr)
        awaitWrite();
}

void Transfer::writeDone (uint64_t ticket, bool ok)
{
    const juce::ScopedLock sl (lock);

    // A write that ran out of time answers for nothing once another was sent.
    if (ticket != writeTicket || ! writePending)
        return;

    writePending = false;
    writeOk = ok;
    writeBackMs = juce::Time::getMillisecondCounterHiRes();

    // A written report's end wakes the worker only when something already
    // waits for it: otherwise the reply will.
    if (! ok || replyArrived || devicePending || wakeOnWrite)
        replyEvent.signal();
}

void Transfer::awaitWrite()
{
    for (;;)
    {
        double remaining = 0.0;

        {
            const juce::ScopedLock sl (lock);

            if (! writePending)
            {
                lastWritten = writeOk;
                return;
            }

            remaining = writePostedMs + timeouts.writeMs - juce::Time::getMillisecondCounterHiRes();

            if (stopRequested || remaining <= 0.0)
            {
                writeMayLand = true;
                return;
            }

            // Whatever else is pending stays in its flags for the next wait.
            replyEvent.reset();
        }

        replyEvent.wait ((int) std::ceil (remaining));
    }
}

void Transfer::forgetStaleReplies()
{
    // A reply that is still here came after its own wait gave up: it is no
    // answer to the next report. A device event stays until a wait takes it.
    const juce::ScopedLock sl (lock);
    replyArrived = false;

    if (! devicePending && ! stopRequested)
        replyEvent.reset();
}

Transfer::Wait Transfer::waitForReply (int limitMs, uint8_t* reply, const std::function<bool (const uint8_t*)>& drop)
{
    for (;;)
    {
        double remaining = 0.0;

        {
            const juce::ScopedLock sl (lock);

            if (stopRequested)
                return Wait::stopped;

            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (writePending)
            {
                const auto writeLimit = writePostedMs + timeouts.writeMs;

                if (now < writeLimit)
                {
                    // Only a stop ends the wait for a write under way; a
                    // device event waits for its end, as the next report
                    // could not be written before. The reply's limit runs
                    // from the write's end, so it is no earlier than
                    // replyLimit; past that only the write's end can tell.
                    const auto replyLimit = writePostedMs + limitMs;
                    const bool needsWriteEnd = now >= replyLimit || devicePending;
                    wakeOnWrite = wakeOnWrite || needsWriteEnd;
                    remaining = (needsWriteEnd ? writeLimit : juce::jmin (writeLimit, replyLimit)) - now;
                    replyEvent.reset();
                }
                else
                {
                    // Past the write's own limit the report counts as not
                    // written, though it may still reach the mixer.
                    lastWritten = false;
                    writeMayLand = true;
                }
            }
            else
            {
                lastWritten = writeOk;
            }

            if (remaining <= 0.0)
            {
                if (devicePending)
                {
                    devicePending = false;
                    replyEvent.reset();
                    return Wait::deviceChanged;
                }

                // Nothing will answer a report that was not written.
                if (! lastWritten)
                    return Wait::noReply;

                if (replyArrived)
                {
                    replyArrived = false;
                    replyEvent.reset();
                    std::memcpy (reply, lastReport, (size_t) reportSize);

                    if (drop == nullptr || ! drop (reply))
                        return Wait::reply;

                    continue;
                }

                remaining = writeBackMs + limitMs - now;

                if (remaining <= 0.0)
                    return Wait::noReply;

                // Nothing to take yet; every change signals the event again.
                replyEvent.reset();
            }
        }

        replyEvent.wait ((int) std::ceil (remaining));
    }
}

bool Transfer::pause (int ms)
{
    if (ms > 0 && ! stopRequested)
        stopEvent.wait (ms);

    return ! stopRequested;
}

bool Transfer::readBlock (juce::InputStream& in,
                          int64_t dataOffset,
                          const Announcement& announcement,
                          int index,
                          std::vector<uint8_t>& data)
{
    const auto i = (size_t) index;
    const auto length = announcement.length[i];
    data.clear();

    if (! in.setPosition (dataOffset - UpdPackage::recordHeaderSize))
        return false;

    uint8_t header[UpdPackage::recordHeaderSize] {};

    if (in.read (header, (int) sizeof (header)) != (int) sizeof (header))
        return false;

    if (std::memcmp (header, UpdPackage::blockTag, (size_t) UpdPackage::tagLength) != 0
        || (header[UpdPackage::writeFlagOffset] == 'Y') != announcement.write[i]
        || juce::ByteOrder::littleEndianInt (header + UpdPackage::lengthOffset) != length)
        return false;

    data.resize (length);

    if (length > 0 && in.read (data.data(), (int) length) != (int) length)
        return false;

    // The pad, then the stored CRC.
    uint8_t tail[5] {};
    const auto pad = (int) UpdPackage::padFor (length);

    if (in.read (tail, pad + 2) != pad + 2)
        return false;

    const auto stored = juce::ByteOrder::littleEndianShort (tail + pad);
    return stored == announcement.crc[i] && UpdPackage::crc16 (data.data(), length) == announcement.crc[i];
}

void Transfer::tellSent (const char* phase, int block, int chunk, const uint8_t* report, bool written)
{
    if (observer == nullptr)
        return;

    observedPhase = phase;

    if (block > 0)
        observedPhase << "-" << block;

    if (chunk >= 0)
        observedPhase << "." << chunk;

    observer->reportSent (observedPhase, report, written, lastSentMs);
}

void Transfer::tellWait (Wait wait, const uint8_t* reply, int limitMs, const juce::String& meaning)
{
    if (observer == nullptr)
        return;

    int length = 0;
    double arrived = 0.0;

    if (wait == Wait::reply)
    {
        const juce::ScopedLock sl (lock);
        length = lastLength;
        arrived = lastArrivedMs;
    }

    const auto why = wait == Wait::reply           ? meaning
                     : wait == Wait::deviceChanged ? juce::String ("mixer removed or attached: failure")
                     : wait == Wait::stopped       ? juce::String ("stopped")
                     : ! lastWritten               ? juce::String ("not written, so no reply: failure")
                                                   : "no reply within " + juce::String (limitMs) + " ms: failure";
    observer->waitEnded (observedPhase, reply, length, arrived, why);
}

//==============================================================================
void Transfer::run (Host& host, const Announcement& announcement) { run (host, announcement, nullptr); }

void Transfer::run (Host& host, const Announcement& announcement, Observer* observerToUse)
{
    {
        const juce::ScopedLock sl (lock);
        observer = observerToUse;
    }

    // Nothing is told to the observer once run has returned.
    const struct Forget
    {
        Transfer& t;
        ~Forget()
        {
            const juce::ScopedLock sl (t.lock);
            t.observer = nullptr;
        }
    } forget { *this };

    host.requestSequence (SEQ_UPDATING);
    host.setProgress (0.0);

    if (announcement.payloadSize == 0)
    {
        host.requestSequence (SEQ_ERROR);
        return;
    }

    // The mixer is never told to start what cannot be finished: the file
    // must still hold what is about to be announced. It is checked again
    // after the start reply, and each block before it is sent.
    const auto file = announcement.packageFolder.getChildFile (announcement.fileName);
    const auto opener = openFile;

    // Parsed on a reading thread; false when a stop came first.
    const auto parse = [this, &opener, &file] (UpdPackage::Result& package)
    {
        auto parsed = std::make_shared<UpdPackage::Result>();

        if (! readAside ([opener, file, parsed] { *parsed = UpdPackage::parseOpened (opener (file)); }))
            return false;

        package = *parsed;
        return true;
    };

    UpdPackage::Result package;

    if (! parse (package) || ! announcement.describes (package))
    {
        host.requestSequence (SEQ_ERROR);
        return;
    }

    uint8_t report[reportSize] {};
    uint8_t reply[reportSize] {};

    // Start: the version and all ten block descriptors.
    report[0] = startCommand;
    report[2] = (uint8_t) (announcement.version >> 4);
    report[3] = (uint8_t) (announcement.version << 4);

    for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
    {
        auto* descriptor = report + 4 + 6 * i;
        descriptor[0] = (uint8_t) ((i + 1) | (announcement.write[i] ? 0x80 : 0));
        descriptor[1] = (uint8_t) announcement.length[i];
        descriptor[2] = (uint8_t) (announcement.length[i] >> 8);
        descriptor[3] = (uint8_t) (announcement.length[i] >> 16);
        descriptor[4] = (uint8_t) announcement.crc[i];
        descriptor[5] = (uint8_t) (announcement.crc[i] >> 8);
    }

    send (host, report);
    tellSent ("start", 0, -1, report, lastWritten);

    const auto startReply = waitForReply (timeouts.startReplyMs, reply);
    tellWait (startReply,
              reply,
              timeouts.startReplyMs,
              reply[0] == startAccepted ? "start accepted" : "not the start's reply: failure");

    if (startReply != Wait::reply || reply[0] != startAccepted)
    {
        host.requestSequence (SEQ_ERROR);
        return;
    }

    // Every block is read from the file chosen at start-up while it still
    // holds what was announced, and checked against the announcement again
    // before anything of it is sent. The parser gives each block's place.
    if (! parse (package))
    {
        host.requestSequence (SEQ_ERROR);
        return;
    }

    bool success = announcement.describes (package);

    // Set when a written report's wait ran out: its reply may still come.
    bool lateReplyOwed = false;

    std::vector<uint8_t> block;

    for (size_t i = 0; i < (size_t) UpdPackage::numBlocks && success; ++i)
    {
        const auto length = announcement.length[i];

        {
            // Opened afresh for every block, and closed before the block is
            // sent; a pipe or device that took the file's place is refused
            // without waiting on it, and a read that stalls ends on a stop.
            auto data = std::make_shared<std::vector<uint8_t>>();
            auto read = std::make_shared<bool> (false);
            const auto offset = package.blocks[i].dataOffset;

            if (! readAside (
                    [opener, file, offset, announcement, i, data, read]
                    {
                        const auto in = opener (file);
                        *read = in.stream != nullptr && readBlock (*in.stream, offset, announcement, (int) i, *data);
                    }))
            {
                host.requestSequence (SEQ_ERROR);
                return;
            }

            if (! *read)
            {
                success = false;
                break;
            }

            block.swap (*data);
        }

        if (! announcement.write[i])
            continue;

        std::memset (report, 0, sizeof (report));
        report[0] = blockStartCommand;
        report[1] = (uint8_t) (i + 1);
        send (host, report);
        tellSent ("block", (int) i + 1, -1, report, lastWritten);

        const auto blockReply = waitForReply (timeouts.blockStartReplyMs, reply);
        tellWait (blockReply,
                  reply,
                  timeouts.blockStartReplyMs,
                  reply[0] == accepted ? "block accepted" : "block skipped by the mixer");

        if (blockReply == Wait::stopped)
        {
            host.requestSequence (SEQ_ERROR);
            return;
        }

        // A removal or attach is a failure here too: the mixer that took the
        // start report is not the one that would get the rest.
        if (blockReply != Wait::reply)
        {
            success = false;
            lateReplyOwed = blockReply == Wait::noReply && (lastWritten || writeMayLand);
            break;
        }

        if (reply[0] != accepted)
            continue; // the mixer skips this block

        const uint32_t chunks = (length + chunkSize - 1) / chunkSize;

        for (uint32_t j = 0; j < chunks; ++j)
        {
            host.setProgress (lastPercent / 100.0);

            std::memset (report, 0, sizeof (report));
            report[0] = dataCommand;
            report[1] = (uint8_t) (i + 1);
            const auto offset = j * chunkSize;
            std::memcpy (report + 2, block.data() + offset, juce::jmin (chunkSize, length - offset));
            send (host, report);
            tellSent ("data", (int) i + 1, (int) j, report, lastWritten);

            const auto dataReply = waitForReply (timeouts.dataReplyMs, reply);

            if (dataReply == Wait::stopped)
            {
                host.requestSequence (SEQ_ERROR);
                return;
            }

            const bool last = (j == chunks - 1);
            const bool acceptedChunk =
                dataReply == Wait::reply
                && (last ? (reply[0] == blockDone || reply[0] == blockDoneAlt) : reply[0] == accepted);

            if (observer != nullptr)
                tellWait (
                    dataReply,
                    reply,
                    timeouts.dataReplyMs,
                    acceptedChunk
                        ? juce::String (last ? "block done, " : "chunk accepted, ") + juce::String (reply[1]) + "%"
                        : juce::String (last ? "not a block's last reply: failure" : "not a chunk's reply: failure"));

            if (! acceptedChunk)
            {
                success = false;
                lateReplyOwed = dataReply == Wait::noReply && (lastWritten || writeMayLand);
                break;
            }

            lastPercent = reply[1];
        }
    }

    // Finish, whatever the outcome so far; the mixer decides how long it
    // takes. The late reply to a report whose wait ran out is no finish reply.
    const auto lateAnswer = [this, &lateReplyOwed] (const uint8_t* r)
    {
        if (! lateReplyOwed || r[0] == busyReply || r[0] == finished)
            return false;

        // Called with the lock held.
        if (observer != nullptr)
            observer->waitEnded (
                observedPhase, r, lastLength, lastArrivedMs, "late reply to an earlier report: dropped");

        lateReplyOwed = false;
        return true;
    };

    for (;;)
    {
        std::memset (report, 0, sizeof (report));
        report[0] = finishCommand;
        send (host, report);
        tellSent ("finish", 0, -1, report, lastWritten);

        const auto finishReply = waitForReply (timeouts.finishReplyMs, reply, lateAnswer);

        if (observer != nullptr)
            tellWait (finishReply,
                      reply,
                      timeouts.finishReplyMs,
                      reply[0] == busyReply ? "busy, " + juce::String (reply[1]) + "%"
                      : reply[0] == finished
                          ? "finished, " + juce::String (reply[1]) + "%" + (success ? "" : " (after a failure)")
                          : juce::String ("not a finish reply: failure"));

        if (finishReply != Wait::reply)
            break;

        if (reply[0] != busyReply && reply[0] != finished)
            break;

        host.setProgress (reply[1] / 100.0);

        if (! pause (timeouts.finishPauseMs))
            break;

        if (reply[0] == finished)
        {
            host.requestSequence (success ? SEQ_COMPLETE : SEQ_ERROR);
            return;
        }
    }

    host.requestSequence (SEQ_ERROR);
}
