#pragma once

#include "HidUtil/native/linux/HidNodeLinux.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>

//==============================================================================
/** Stand-in hidraw nodes for the Linux backend: each node is one end of a
    SOCK_SEQPACKET socketpair, so that a report keeps its bounds (an empty one
    included), and the test holds the other end as the mixer's side. Opening
    a node gives a new descriptor of the same end, as opening a node twice
    does. Reads follow hidapi's order: a hang-up or error on the node ends it
    before any data still waiting.

    A read error and a write's outcome can be forced, for faults a socket
    does not produce by itself. A mixer that answers by itself (the
    benchmarks') watches the node's traffic as it passes.
*/
class SocketNodeSource final : public HidNodeSource
{
public:
    /** Told on the host's threads of every report written to a node and of
        every report read from it. */
    struct Watcher
    {
        virtual ~Watcher() = default;
        /** A write is about to go to the socket. */
        virtual void writing() = 0;
        /** It went: the mixer's side holds it. */
        virtual void written() = 0;
        /** A report was read from the node. */
        virtual void read() = 0;
    };

    struct Node
    {
        ~Node();

        /** Sends one input report from the mixer's side. */
        bool sendReport (const uint8_t* data, size_t size) const;
        /** One output report that reached the mixer's side, or -1 when none waits. */
        long receiveReport (uint8_t* data, size_t size) const;
        /** The mixer's side lets go: the node reports its end. */
        void hangUp();

        HidNodeInfo info;
        /** As sysfs gives it; enumeration reads the report sizes from it
            (none: they are not known). */
        std::vector<uint8_t> reportDescriptor;
        int nodeFd = -1, mixerFd = -1;

        // Read and written by the backend's threads.
        std::atomic<bool> failReads { false };
        // For the next write only: 0 writes as the socket does, more writes
        // only that many bytes, less fails with that negated error number.
        std::atomic<long> nextWrite { 0 };
        // Every write first blocks this long, as one the kernel holds on to.
        std::atomic<int> writeBlockMs { 0 };
        // Writes under way on the node (blocked or not).
        std::atomic<int> writesInProgress { 0 };
        std::atomic<int> opens { 0 };
        // Outlives every node opened while it is set.
        std::atomic<Watcher*> watcher { nullptr };
    };

    SocketNodeSource() = default;

    /** A mixer node with the given path; nullptr when no socketpair can be made. */
    std::shared_ptr<Node> addMixer (const std::string& path, int32_t releaseNumber = 0x0105);

    std::vector<HidNodeInfo> enumerate (uint16_t vendorId) override;
    std::unique_ptr<HidNode> open (const std::string& path) override;

private:
    std::mutex lock;
    std::vector<std::shared_ptr<Node>> nodes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SocketNodeSource)
};
