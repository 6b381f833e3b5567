#include "update/Transfer.h"
#include "update/PlainFile.h"
#include "update/Sequence.h"
#include <cmath>
#include <thread>

static_assert (UpdPackage::numBlocks == UpdateProtocol::numBlocks, "the start report describes every block");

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
    : timeouts (timeoutsToUse)
{
}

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
    const auto count = juce::jlimit (0, UpdateProtocol::reportSize, length);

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
            UpdateProtocol::reportSize);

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
                    std::memcpy (reply, lastReport, (size_t) UpdateProtocol::reportSize);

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
    UpdPackage::Block expected;
    expected.write = announcement.write[i];
    expected.length = announcement.length[i];
    expected.crc = announcement.crc[i];
    return UpdPackage::readRecord (in, dataOffset, expected, data);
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

void Transfer::tellWait (Wait wait, const uint8_t* reply, int limitMs, Verdict verdict)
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

    const auto why = wait == Wait::reply           ? verdict
                     : wait == Wait::deviceChanged ? Verdict::deviceChanged
                     : wait == Wait::stopped       ? Verdict::stopped
                     : ! lastWritten               ? Verdict::notWritten
                                                   : Verdict::noReply;
    observer->waitEnded (observedPhase, reply, length, arrived, why, limitMs);
}

bool Transfer::replyMayStillCome (Wait wait) const noexcept
{
    return wait == Wait::noReply && (lastWritten || writeMayLand);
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
    lateReplyOwed = false;

    const auto file = announcement.packageFolder.getChildFile (announcement.fileName);
    auto outcome = announcement.payloadSize == 0 ? Outcome::abandoned : start (host, announcement, file);

    if (outcome == Outcome::success)
        outcome = sendBlocks (host, announcement, file);

    // Finish, whatever the outcome so far, unless the transfer was abandoned.
    const bool finished = outcome != Outcome::abandoned && finish (host, outcome == Outcome::success);
    host.requestSequence (finished && outcome == Outcome::success ? SEQ_COMPLETE : SEQ_ERROR);
}

bool Transfer::readPackage (const juce::File& file, UpdPackage::Result& package)
{
    auto parsed = std::make_shared<UpdPackage::Result>();

    if (! readAside ([file, parsed] { *parsed = UpdPackage::parseFile (file); }))
        return false;

    package = *parsed;
    return true;
}

Transfer::Outcome Transfer::readBlockOf (const juce::File& file,
                                         const Announcement& announcement,
                                         const UpdPackage::Result& package,
                                         int index,
                                         std::vector<uint8_t>& block)
{
    // Opened afresh for every block, and closed before the block is sent; a
    // pipe or device that took the file's place is refused without waiting
    // on it, and a read that stalls ends on a stop.
    auto data = std::make_shared<std::vector<uint8_t>>();
    auto read = std::make_shared<bool> (false);
    const auto offset = package.blocks[(size_t) index].dataOffset;

    if (! readAside (
            [file, offset, announcement, index, data, read]
            {
                const auto in = PlainFile::openForReading (file);
                *read = in.stream != nullptr && readBlock (*in.stream, offset, announcement, index, *data);
            }))
        return Outcome::abandoned;

    if (! *read)
        return Outcome::failure;

    block.swap (*data);
    return Outcome::success;
}

Transfer::Outcome Transfer::start (Host& host, const Announcement& announcement, const juce::File& file)
{
    // The mixer is never told to start what cannot be finished: the file
    // must still hold what is about to be announced. It is checked again
    // after the start reply, and each block before it is sent.
    UpdPackage::Result package;

    if (! readPackage (file, package) || ! announcement.describes (package))
        return Outcome::abandoned;

    // The version and all ten block descriptors.
    uint8_t report[UpdateProtocol::reportSize];
    uint8_t reply[UpdateProtocol::reportSize] {};
    UpdateProtocol::makeStart (report, announcement.version);

    for (int i = 0; i < UpdateProtocol::numBlocks; ++i)
    {
        const auto b = (size_t) i;
        UpdateProtocol::describeBlock (report, i, announcement.write[b], announcement.length[b], announcement.crc[b]);
    }

    send (host, report);
    tellSent ("start", 0, -1, report, lastWritten);

    const auto startReply = waitForReply (timeouts.startReplyMs, reply);
    const bool accepted = reply[0] == UpdateProtocol::startAccepted;
    tellWait (startReply, reply, timeouts.startReplyMs, accepted ? Verdict::startAccepted : Verdict::notStartReply);

    // Refused: nothing was started, so nothing is finished either.
    return startReply == Wait::reply && accepted ? Outcome::success : Outcome::abandoned;
}

Transfer::Outcome Transfer::sendBlocks (Host& host, const Announcement& announcement, const juce::File& file)
{
    // Every block is read from the file chosen at start-up while it still
    // holds what was announced, and checked against the announcement again
    // before anything of it is sent. The parser gives each block's place.
    UpdPackage::Result package;

    if (! readPackage (file, package))
        return Outcome::abandoned;

    if (! announcement.describes (package))
        return Outcome::failure;

    std::vector<uint8_t> block;

    for (int i = 0; i < UpdateProtocol::numBlocks; ++i)
    {
        // Every block is read, also one that is not to be written.
        auto outcome = readBlockOf (file, announcement, package, i, block);

        if (outcome == Outcome::success && announcement.write[(size_t) i])
            outcome = sendBlock (host, i, block);

        if (outcome != Outcome::success)
            return outcome;
    }

    return Outcome::success;
}

Transfer::Outcome Transfer::sendBlock (Host& host, int index, const std::vector<uint8_t>& block)
{
    uint8_t report[UpdateProtocol::reportSize];
    uint8_t reply[UpdateProtocol::reportSize] {};

    UpdateProtocol::makeBlockStart (report, index);
    send (host, report);
    tellSent ("block", index + 1, -1, report, lastWritten);

    const auto blockReply = waitForReply (timeouts.blockStartReplyMs, reply);
    const bool accepted = reply[0] == UpdateProtocol::accepted;
    tellWait (blockReply, reply, timeouts.blockStartReplyMs, accepted ? Verdict::blockAccepted : Verdict::blockSkipped);

    if (blockReply == Wait::stopped)
        return Outcome::abandoned;

    // A removal or attach is a failure here too: the mixer that took the
    // start report is not the one that would get the rest.
    if (blockReply != Wait::reply)
    {
        lateReplyOwed = replyMayStillCome (blockReply);
        return Outcome::failure;
    }

    if (! accepted)
        return Outcome::success; // the mixer skips this block

    const auto length = (uint32_t) block.size();
    const auto chunks = UpdateProtocol::chunksOf (length);

    for (uint32_t j = 0; j < chunks; ++j)
    {
        host.setProgress (lastPercent / 100.0);

        const auto offset = j * UpdateProtocol::chunkPayload;
        UpdateProtocol::makeData (report, index, block.data() + offset, length - offset);
        send (host, report);
        tellSent ("data", index + 1, (int) j, report, lastWritten);

        const auto dataReply = waitForReply (timeouts.dataReplyMs, reply);

        if (dataReply == Wait::stopped)
            return Outcome::abandoned;

        const bool last = (j == chunks - 1);
        const bool acceptedChunk =
            dataReply == Wait::reply
            && (last ? UpdateProtocol::endsBlock (reply[0]) : reply[0] == UpdateProtocol::accepted);
        const auto verdict = acceptedChunk ? (last ? Verdict::blockDone : Verdict::chunkAccepted)
                                           : (last ? Verdict::notBlockEndReply : Verdict::notChunkReply);
        tellWait (dataReply, reply, timeouts.dataReplyMs, verdict);

        if (! acceptedChunk)
        {
            lateReplyOwed = replyMayStillCome (dataReply);
            return Outcome::failure;
        }

        lastPercent = reply[UpdateProtocol::percentOffset];
    }

    return Outcome::success;
}

bool Transfer::finish (Host& host, bool success)
{
    using UpdateProtocol::busyReply;
    using UpdateProtocol::finished;

    // The mixer decides how long this takes. The late reply to a report
    // whose wait ran out is no finish reply.
    const auto lateAnswer = [this] (const uint8_t* r)
    {
        if (! lateReplyOwed || r[0] == busyReply || r[0] == finished)
            return false;

        // Called with the lock held.
        if (observer != nullptr)
            observer->waitEnded (observedPhase, r, lastLength, lastArrivedMs, Verdict::lateReplyDropped, 0);

        lateReplyOwed = false;
        return true;
    };

    uint8_t report[UpdateProtocol::reportSize];
    uint8_t reply[UpdateProtocol::reportSize] {};

    for (;;)
    {
        UpdateProtocol::makeFinish (report);
        send (host, report);
        tellSent ("finish", 0, -1, report, lastWritten);

        const auto finishReply = waitForReply (timeouts.finishReplyMs, reply, lateAnswer);
        const auto verdict = reply[0] == busyReply  ? Verdict::busy
                             : reply[0] == finished ? (success ? Verdict::finished : Verdict::finishedAfterFailure)
                                                    : Verdict::notFinishReply;
        tellWait (finishReply, reply, timeouts.finishReplyMs, verdict);

        if (finishReply != Wait::reply || (reply[0] != busyReply && reply[0] != finished))
            return false;

        host.setProgress (reply[UpdateProtocol::percentOffset] / 100.0);

        if (! pause (timeouts.finishPauseMs))
            return false;

        if (reply[0] == finished)
            return true;
    }
}
