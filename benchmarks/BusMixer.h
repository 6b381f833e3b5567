#pragma once

#include "simulation/MixerProtocol.h"
#include "support/native/linux/SocketNodeSourceLinux.h"
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

//==============================================================================
/** The mixer's side of one stand-in hidraw node: every report written goes to
    a MixerProtocol, which checks every byte, and its reply comes back on the
    node in one of three ways:
    - at once, on the writing thread before the write returns, as a mixer
      quicker than the host's own wake-up would;
    - a fixed delay after the write, from the mixer's own thread;
    - on a bus: a report written is sent at the next frame boundary, the mixer
      works on it inside that frame, and its reply can be read from the frame
      after, as on an interrupt endpoint (1 ms frames at full speed, 125 us
      microframes at high speed).

    Every report's write, reply and read times are kept (one reader and one
    writer at a time), for the breakdown of where a round trip goes and for
    the count of frames an update takes.
*/
class BusMixer final : public SocketNodeSource::Watcher
{
public:
    static constexpr const char* nodePath = "/dev/kvx-bench-mixer";

    struct Timing
    {
        int replyDelayUs = 0; // 0 and no frames: at once
        int framePeriodUs = 0; // a bus's frames, when above 0
    };

    /** Adds the node to the source and answers on it. */
    BusMixer (SocketNodeSource& source, Timing timing);
    ~BusMixer() override;

    /** Starts the protocol and the time stamps over; no write may be under way. */
    void reset (MixerProtocol::Config config);

    /** True when the mixer received every block it was told of, whole, and
        saw nothing against the protocol. */
    bool receivedWholePackage() const;

    /** Seconds on the monotonic clock: every write's start, when its reply
        was sent to the host and when the host read it (0 while not yet). */
    struct Stamp
    {
        double written = 0.0, replied = 0.0, read = 0.0;
    };

    std::vector<Stamp> stamps() const;

    bool isValid() const noexcept { return node != nullptr; }

    int framePeriodUs() const noexcept { return timing.framePeriodUs; }

    void writing() override;
    void written() override;
    void read() override;

private:
    using Reply = std::array<uint8_t, MixerProtocol::reportSize>;

    std::optional<Reply> replyTo (const uint8_t* report, size_t size);
    double replyDue (double writtenAt) const;
    void mixerLoop();

    const Timing timing;
    std::shared_ptr<SocketNodeSource::Node> node;

    mutable std::mutex lock;
    MixerProtocol protocol;
    std::vector<Stamp> times;
    size_t repliedCount = 0, readCount = 0;
    double firstFrame = 0.0; // the bus's frame boundaries count from here

    std::atomic<bool> quit { false };
    std::thread mixer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BusMixer)
};
