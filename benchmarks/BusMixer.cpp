#include "BusMixer.h"
#include "Bench.h"
#include <cerrno>
#include <cmath>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace
{
    constexpr size_t maxMessage = 128;

    // Enough for the largest package the suite sends; later reports go
    // unstamped rather than allocate during a run.
    constexpr size_t maxStamps = 1u << 19;

    void sleepUntil (double seconds)
    {
        timespec due {};
        due.tv_sec = (time_t) seconds;
        due.tv_nsec = (long) ((seconds - (double) due.tv_sec) * 1e9);

        while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR)
        {
        }
    }
} // namespace

//==============================================================================
BusMixer::BusMixer (SocketNodeSource& source, Timing t)
    : timing (t)
    , node (source.addMixer (nodePath))
{
    reset ({});

    if (node == nullptr)
        return;

    node->watcher = this;

    if (timing.replyDelayUs > 0 || timing.framePeriodUs > 0)
        mixer = std::thread ([this] { mixerLoop(); });
}

BusMixer::~BusMixer()
{
    quit = true;

    if (mixer.joinable())
        mixer.join();

    if (node != nullptr)
        node->watcher = nullptr;
}

void BusMixer::reset (MixerProtocol::Config config)
{
    config.recordTraffic = false;
    const std::lock_guard<std::mutex> l (lock);
    protocol.reset (std::move (config));
    times.clear();
    times.reserve (maxStamps);
    repliedCount = readCount = 0;
    firstFrame = bench::now();

    if (node == nullptr)
        return;

    // Nothing of an earlier run may answer this one.
    uint8_t drain[maxMessage];

    while (::recv (node->nodeFd, drain, sizeof (drain), MSG_DONTWAIT) > 0
           || node->receiveReport (drain, sizeof (drain)) > 0)
    {
    }
}

bool BusMixer::receivedWholePackage() const
{
    const std::lock_guard<std::mutex> l (lock);

    if (! protocol.hasFinished() || ! protocol.getViolations().empty())
        return false;

    for (const auto& d : protocol.getDescriptors())
        if (d.write && ! protocol.isBlockComplete (d.number))
            return false;

    return true;
}

std::vector<BusMixer::Stamp> BusMixer::stamps() const
{
    const std::lock_guard<std::mutex> l (lock);
    return times;
}

//==============================================================================
void BusMixer::writing()
{
    const auto at = bench::now();
    const std::lock_guard<std::mutex> l (lock);

    if (times.size() < maxStamps)
        times.push_back ({ at, 0.0, 0.0 });
}

void BusMixer::written()
{
    if (mixer.joinable())
        return;

    // A mixer that answers at once does so before the write returns.
    uint8_t message[maxMessage];
    const auto n = node->receiveReport (message, sizeof (message));

    if (n <= 0)
        return;

    const std::lock_guard<std::mutex> l (lock);

    if (const auto reply = replyTo (message, (size_t) n))
    {
        if (repliedCount < times.size())
            times[repliedCount++].replied = bench::now();

        node->sendReport (reply->data(), reply->size());
    }
}

void BusMixer::read()
{
    const auto at = bench::now();
    const std::lock_guard<std::mutex> l (lock);

    if (readCount < times.size())
        times[readCount++].read = at;
}

std::optional<BusMixer::Reply> BusMixer::replyTo (const uint8_t* report, size_t size)
{
    // Under the lock. For unnumbered reports the kernel strips the report
    // id 0 in front before the report goes out.
    if (size > 0 && report[0] == 0)
    {
        ++report;
        --size;
    }

    return protocol.handleReport (report, size).reply;
}

double BusMixer::replyDue (double writtenAt) const
{
    if (timing.framePeriodUs <= 0)
        return writtenAt + timing.replyDelayUs * 1e-6;

    // Sent in the frame that starts next, answered in the one after.
    const auto period = timing.framePeriodUs * 1e-6;
    const auto sentIn = std::ceil ((writtenAt - firstFrame) / period);
    return firstFrame + (sentIn + 1.0) * period;
}

void BusMixer::mixerLoop()
{
    // Woken when the reply is due, not up to 50 us later.
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    while (! quit)
    {
        pollfd p { node->mixerFd, POLLIN, 0 };

        if (::poll (&p, 1, 50) <= 0)
            continue;

        uint8_t message[maxMessage];
        const auto n = node->receiveReport (message, sizeof (message));

        if (n <= 0)
            continue;

        std::optional<Reply> reply;
        double due = 0.0;

        {
            const std::lock_guard<std::mutex> l (lock);
            reply = replyTo (message, (size_t) n);

            if (repliedCount < times.size())
                due = replyDue (times[repliedCount].written);
        }

        if (! reply.has_value())
            continue;

        sleepUntil (due);

        // Stamped before it goes, so that no read comes before its reply's stamp.
        {
            const std::lock_guard<std::mutex> l (lock);

            if (repliedCount < times.size())
                times[repliedCount++].replied = bench::now();
        }

        node->sendReport (reply->data(), reply->size());
    }
}
