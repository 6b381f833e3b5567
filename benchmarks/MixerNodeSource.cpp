/*
 * Plays a hidraw node over a socket pair: the host reads and writes duplicates of nodeFd, the
 * mixer's side works on mixerFd. A write passes from Node::write to deliver, which stamps and
 * sends it; replyTo hands the report to the protocol, within deliver or on the mixer's thread, and
 * the reply returns over the pair to Node::read. One lock guards the protocol, the stamps and
 * readCount. Each node refers to its source, so the source must outlive it.
 */
#include "MixerNodeSource.h"
#include "Bench.h"
#include "ProductFacts.h"
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // A write carries its time stamp behind the report to the mixer's side.
    constexpr size_t maxMessage = 128;
    constexpr size_t stampBytes = sizeof (double);

    // Enough for the largest package the suite sends; later reports go
    // unstamped rather than allocate during a run.
    constexpr size_t maxStamps = 1u << 19;

    void sleepUntil (double seconds)
    {
        timespec due {};
        due.tv_sec = (time_t) seconds;
        due.tv_nsec = (long) ((seconds - (double) due.tv_sec) * 1e9);

        // The due time is absolute, so a restart after a signal does not lengthen the sleep, and a
        // time already past returns at once.
        while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR)
        {
        }
    }
} // namespace

//==============================================================================
class MixerNodeSource::Node final : public HidNode
{
public:
    Node (MixerNodeSource& s, int descriptor)
        : source (s)
        , fd (descriptor)
    {
    }

    // Closes this node's duplicate only; the source's own descriptor stays open for the next
    // open().
    ~Node() override { ::close (fd); }

    // As hidapi reads a hidraw node: poll, then one report.
    long read (uint8_t* data, size_t size, int timeoutMs) override
    {
        pollfd p { fd, POLLIN, 0 };
        const auto ready = ::poll (&p, 1, timeoutMs);

        // A signal during the wait counts as no report yet (0), not as a failed node (-1).
        if (ready < 0)
            return errno == EINTR ? 0 : -1;

        if (ready == 0)
            return 0;

        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return -1;

        const auto n = ::recv (fd, data, size, MSG_DONTWAIT);

        if (n < 0)
            return errno == EAGAIN ? 0 : -1;

        if (n > 0)
            source.noteRead();

        return (long) n;
    }

    long write (const uint8_t* data, size_t size) override { return source.deliver (fd, data, size); }

private:
    MixerNodeSource& source;
    const int fd;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Node)
};

//==============================================================================
MixerNodeSource::MixerNodeSource (MixerProtocol::Config config, int delayUs)
    : replyDelayUs (delayUs)
{
    int fds[2];

    // Sequenced packets keep message boundaries, so one receive yields one whole report. If the
    // pair cannot be made both descriptors stay -1, isValid() is false, and enumerate and open
    // find nothing.
    if (::socketpair (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0)
    {
        nodeFd = fds[0];
        mixerFd = fds[1];
    }

    reset (std::move (config));

    if (replyDelayUs > 0 && isValid())
        mixer = std::thread ([this] { mixerLoop(); });
}

MixerNodeSource::~MixerNodeSource()
{
    // The thread looks at this flag after each poll of at most 50 ms. It is joined before the
    // descriptors close, so it never works on a closed one.
    quit = true;

    if (mixer.joinable())
        mixer.join();

    if (nodeFd >= 0)
        ::close (nodeFd);

    if (mixerFd >= 0)
        ::close (mixerFd);
}

std::vector<HidNodeInfo> MixerNodeSource::enumerate (uint16_t vendorId)
{
    if (! isValid() || vendorId != (uint16_t) ProductFacts::usbVendorId)
        return {};

    return { { nodePath, ProductFacts::usbVendorId, ProductFacts::usbProductId, 0x0105 } };
}

std::unique_ptr<HidNode> MixerNodeSource::open (const std::string& path)
{
    if (! isValid() || path != nodePath)
        return nullptr;

    // The duplicate refers to the same socket end, so a reopened node goes on with the same mixer.
    const auto fd = ::fcntl (nodeFd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? std::make_unique<Node> (*this, fd) : nullptr;
}

void MixerNodeSource::reset (MixerProtocol::Config config)
{
    config.recordTraffic = false;
    const std::lock_guard<std::mutex> l (lock);
    protocol.reset (std::move (config));
    times.clear();
    // Reserved up front, and kept by clear(), so that push_back in deliver does not allocate
    // during a run.
    times.reserve (maxStamps);
    readCount = 0;

    // Nothing of an earlier run may answer this one.
    uint8_t drain[maxMessage];

    // Each turn removes one message: first the replies waiting for the host, then, once that end
    // is empty, the reports waiting for the mixer.
    while (::recv (nodeFd, drain, sizeof (drain), MSG_DONTWAIT) > 0
           || ::recv (mixerFd, drain, sizeof (drain), MSG_DONTWAIT) > 0)
    {
    }
}

bool MixerNodeSource::receivedWholePackage() const
{
    const std::lock_guard<std::mutex> l (lock);

    if (! protocol.hasFinished() || ! protocol.getViolations().empty())
        return false;

    // Blocks not marked for writing are not expected to arrive and do not count.
    for (const auto& d : protocol.getDescriptors())
        if (d.write && ! protocol.isBlockComplete (d.number))
            return false;

    return true;
}

std::vector<MixerNodeSource::Stamp> MixerNodeSource::stamps() const
{
    const std::lock_guard<std::mutex> l (lock);
    return times;
}

//==============================================================================
long MixerNodeSource::deliver (int fd, const uint8_t* data, size_t size)
{
    const auto start = bench::now();

    // The stamp takes 8 of the 128 bytes, so a report may have up to 120.
    if (data == nullptr || size == 0 || size + stampBytes > maxMessage)
        return -EINVAL;

    uint8_t message[maxMessage];
    std::memcpy (message, data, size);
    std::memcpy (message + size, &start, stampBytes);

    const std::lock_guard<std::mutex> l (lock);

    if (times.size() < maxStamps)
        times.push_back ({ start, 0.0 });

    if (::send (fd, message, size + stampBytes, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
        return -errno;

    // A mixer that answers at once does so before the write returns, as
    // one that is quicker than the host's own wake-up would.
    if (replyDelayUs == 0)
    {
        // The send above was made by this same thread, so the message is already waiting here and
        // the receive need not block.
        const auto n = ::recv (mixerFd, message, sizeof (message), MSG_DONTWAIT);

        if (n > (ssize_t) stampBytes)
            if (const auto reply = replyTo (message, (size_t) n - stampBytes))
                ::send (mixerFd, reply->data(), reply->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    return (long) size;
}

std::optional<MixerNodeSource::Reply> MixerNodeSource::replyTo (const uint8_t* report, size_t size)
{
    // Under the lock. For unnumbered reports the kernel strips the report
    // id 0 in front before the report goes out.
    if (size > 0 && report[0] == 0)
    {
        // A 65-byte write that starts with 0 reaches the protocol as 64 bytes.
        ++report;
        --size;
    }

    return protocol.handleReport (report, size).reply;
}

void MixerNodeSource::noteRead()
{
    // Taken before the lock, so that waiting for a writer does not count as round-trip time.
    const auto at = bench::now();
    const std::lock_guard<std::mutex> l (lock);

    // Reads are paired with writes by order alone: the third read fills the third stamp. This
    // holds while every report gets exactly one reply. Reads beyond the last stamp are not kept.
    if (readCount < times.size())
        times[readCount++].read = at;
}

void MixerNodeSource::mixerLoop()
{
    // Woken when the reply is due, not up to 50 us later.
    prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    while (! quit)
    {
        pollfd p { mixerFd, POLLIN, 0 };

        if (::poll (&p, 1, 50) <= 0)
            continue;

        uint8_t message[maxMessage];
        const auto n = ::recv (mixerFd, message, sizeof (message), MSG_DONTWAIT);

        if (n <= (ssize_t) stampBytes)
            continue;

        double written = 0.0;
        // The stamp is the message's last 8 bytes: with n = 72 it starts at 64. It is copied
        // because that address need not be aligned for a double.
        std::memcpy (&written, message + n - (ssize_t) stampBytes, stampBytes);

        std::optional<Reply> reply;

        {
            // Held for the protocol only and released before the sleep, so the host can write and
            // read while the reply is pending.
            const std::lock_guard<std::mutex> l (lock);
            reply = replyTo (message, (size_t) n - stampBytes);
        }

        if (! reply.has_value())
            continue;

        // The delay counts from the write's start, so the time spent on the way here is part of
        // it: written at 2.000000 with 250 us, the reply is due at 2.000250.
        sleepUntil (written + replyDelayUs * 1e-6);
        ::send (mixerFd, reply->data(), reply->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}
