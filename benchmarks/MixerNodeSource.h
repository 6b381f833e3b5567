#pragma once

#include "HidUtil/native/linux/HidNodeLinux.h"
#include "simulation/MixerProtocol.h"
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

//==============================================================================
/** One mixer's hidraw node for the Linux backend, stood in for in this
    process: every opened node is a descriptor of one end of a SOCK_SEQPACKET
    socket pair, so that reads poll and receive as hidapi does on a hidraw
    node, and every write is a system call as well.

    Each report written goes to a MixerProtocol, which checks every byte. Its
    reply is sent back at once on the writing thread, or, with a reply delay,
    by the mixer's own thread that long after the write, as a mixer on a bus
    answers while the host goes on.

    Write and read times of every report are kept for the breakdown of where
    a round trip goes (one reader and one writer at a time).
*/
class MixerNodeSource final : public HidNodeSource
{
public:
    static constexpr const char* nodePath = "/dev/kvx-bench-mixer";

    MixerNodeSource (MixerProtocol::Config config, int replyDelayUs);
    ~MixerNodeSource() override;

    std::vector<HidNodeInfo> enumerate (uint16_t vendorId) override;
    std::unique_ptr<HidNode> open (const std::string& path) override;

    /** Starts the protocol and the time stamps over; no write may be under way. */
    void reset (MixerProtocol::Config config);

    /** True when the mixer received every block it was told of, whole, and
        saw nothing against the protocol. */
    bool receivedWholePackage() const;

    /** Seconds on the monotonic clock: every write's start, and when each
        reply was read from the node (0 while none was). */
    struct Stamp
    {
        double written = 0.0, read = 0.0;
    };

    std::vector<Stamp> stamps() const;

    bool isValid() const noexcept { return nodeFd >= 0; }

private:
    class Node;
    using Reply = std::array<uint8_t, MixerProtocol::reportSize>;

    long deliver (int fd, const uint8_t* data, size_t size);
    std::optional<Reply> replyTo (const uint8_t* report, size_t size);
    void noteRead();
    void mixerLoop();

    const int replyDelayUs;
    int nodeFd = -1, mixerFd = -1;

    mutable std::mutex lock;
    MixerProtocol protocol;
    std::vector<Stamp> times;
    size_t readCount = 0;

    std::atomic<bool> quit { false };
    std::thread mixer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerNodeSource)
};
