/*
 * Plays HID device nodes for the Linux backend over socket pairs. addMixer makes a pair and lists
 * it, enumerate describes the listed nodes, and open wraps a duplicate of the node's end in a
 * SocketNode, whose reads and writes meet sendReport and receiveReport on the mixer's end. The
 * source's lock guards the list, while the forced faults and counters are atomics used without it.
 */
#include "support/native/linux/SocketNodeSourceLinux.h"
#include "HidUtil/platform/HidReportDescriptor.h"
#include "HidUtil/HidUtil.h"
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace
{
    class SocketNode final : public HidNode
    {
    public:
        SocketNode (std::shared_ptr<SocketNodeSource::Node> n, int descriptor)
            : node (std::move (n))
            , fd (descriptor)
        {
        }

        ~SocketNode() override { ::close (fd); }

        long read (uint8_t* data, size_t size, int timeoutMs) override
        {
            // Looked at on entry, so a read already waiting in poll is not ended by setting it.
            if (node->failReads)
                return -1;

            pollfd p { fd, POLLIN, 0 };
            const auto ready = ::poll (&p, 1, timeoutMs);

            if (ready < 0)
                return errno == EINTR ? 0 : -1;

            if (ready == 0)
                return 0;

            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return -1;

            // Another opening of the same node may have taken the report since poll; without
            // MSG_DONTWAIT this would then block past its timeout. EAGAIN counts as no report.
            const auto n = ::recv (fd, data, size, MSG_DONTWAIT);

            if (n < 0)
                return errno == EAGAIN ? 0 : -1;

            if (auto* w = node->watcher.load(); w != nullptr && n > 0)
                w->read();

            return (long) n;
        }

        long write (const uint8_t* data, size_t size) override
        {
            // Counted around the forced block too, so a test can see a write that is still held
            // up.
            ++node->writesInProgress;
            const auto result = writeNow (data, size);
            --node->writesInProgress;
            return result;
        }

    private:
        long writeNow (const uint8_t* data, size_t size)
        {
            if (const auto blockMs = node->writeBlockMs.load(); blockMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (blockMs));

            // Taken after the block, so a value set during it still applies to this write. A value
            // of -5 returns -5 with nothing sent and the watcher not told.
            const auto planned = node->nextWrite.exchange (0);

            if (planned < 0)
                return planned;

            auto* w = node->watcher.load();

            if (w != nullptr)
                w->writing();

            // With 3 planned and a size of 65, 3 bytes go out and 3 is returned. MSG_NOSIGNAL
            // turns a closed mixer's side into an error instead of a SIGPIPE that ends the
            // process.
            const auto n = ::send (
                fd, data, planned > 0 ? juce::jmin ((size_t) planned, size) : size, MSG_DONTWAIT | MSG_NOSIGNAL);

            if (n < 0)
                return -errno;

            if (w != nullptr)
                w->written();

            return (long) n;
        }

        const std::shared_ptr<SocketNodeSource::Node> node;
        const int fd;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SocketNode)
    };
} // namespace

//==============================================================================
SocketNodeSource::Node::~Node()
{
    if (nodeFd >= 0)
        ::close (nodeFd);

    hangUp();
}

bool SocketNodeSource::Node::sendReport (const uint8_t* data, size_t size) const
{
    return ::send (mixerFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) == (ssize_t) size;
}

long SocketNodeSource::Node::receiveReport (uint8_t* data, size_t size) const
{
    return (long) ::recv (mixerFd, data, size, MSG_DONTWAIT);
}

void SocketNodeSource::Node::hangUp()
{
    // The descriptor becomes -1 below, so the destructor can call this again after a test has hung
    // up.
    if (mixerFd >= 0)
        ::close (mixerFd);

    mixerFd = -1;
}

//==============================================================================
std::shared_ptr<SocketNodeSource::Node> SocketNodeSource::addMixer (const std::string& path, int32_t releaseNumber)
{
    int fds[2];

    if (::socketpair (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return nullptr;

    auto node = std::make_shared<Node>();
    node->info = { path, HidVendorId, ProductFacts::usbProductId, releaseNumber };
    node->nodeFd = fds[0];
    node->mixerFd = fds[1];

    const std::lock_guard<std::mutex> sl (lock);
    nodes.push_back (node);
    return node;
}

std::vector<HidNodeInfo> SocketNodeSource::enumerate (uint16_t vendorId)
{
    std::vector<HidNodeInfo> found;
    const std::lock_guard<std::mutex> sl (lock);

    for (auto& node : nodes)
    {
        if (node->info.vendorId != vendorId)
            continue;

        // A copy: the sizes are worked out anew per call, and the listed node keeps its own info.
        auto info = node->info;

        if (! node->reportDescriptor.empty())
        {
            const auto sizes =
                HidReportDescriptor::largestReports (node->reportDescriptor.data(), node->reportDescriptor.size());
            info.inputReportSize = sizes.input;
            info.outputReportSize = sizes.output;
        }

        found.push_back (info);
    }

    return found;
}

std::unique_ptr<HidNode> SocketNodeSource::open (const std::string& path)
{
    const std::lock_guard<std::mutex> sl (lock);

    for (auto& node : nodes)
    {
        if (node->info.path != path)
            continue;

        // The duplicate has its own lifetime but shares the socket end, so a report read through
        // one opening is gone for the others.
        const auto fd = ::fcntl (node->nodeFd, F_DUPFD_CLOEXEC, 0);

        if (fd < 0)
            return nullptr;

        ++node->opens;
        return std::make_unique<SocketNode> (node, fd);
    }

    return nullptr;
}
