#pragma once

#include "simulation/MixerProtocol.h"
#include "ProductFacts.h"
#include "simulation/SimulatedHidPlatform.h"

//==============================================================================
/** The mixer in update mode as a virtual device of a SimulatedHidPlatform:
    every output report goes through a MixerProtocol, and its reply comes back
    as an input report through the platform, after the configured delay. A
    removal fault unplugs the device.

    Reports arrive on the writing thread; replies and removals are posted to
    the message thread, so the writer never waits on the mixer.
*/
class SimulatedMixer final : private SimulatedHidPlatform::DeviceModel
{
public:
    static constexpr int32_t productId = ProductFacts::usbProductId;

    SimulatedMixer (SimulatedHidPlatform& platform, MixerProtocol::Config config = {});
    ~SimulatedMixer() override;

    /** Message thread. Plugs the mixer in as a new device and returns its id;
        the protocol carries on from where it was. */
    int plug (uint32_t location = 0x01000000,
              std::optional<int32_t> releaseNumber = 0x0105,
              int32_t product = productId);
    /** Message thread. */
    void unplug();
    int getDeviceId() const;

    /** Starts the protocol over with a new configuration. */
    void reset (MixerProtocol::Config config);

    /** Runs fn with the protocol under the mixer's lock. */
    template <typename Fn>
    auto inspect (Fn&& fn) const
    {
        const juce::ScopedLock sl (lock);
        return fn (static_cast<const MixerProtocol&> (protocol));
    }

private:
    void outputReport (int deviceId, const uint8_t* data, long length) override;
    static void replyWhenDue (juce::WeakReference<SimulatedHidPlatform> platform,
                              int deviceId,
                              std::array<uint8_t, MixerProtocol::reportSize> reply,
                              juce::uint32 due);

    SimulatedHidPlatform& platform;
    juce::WeakReference<SimulatedHidPlatform> platformRef;

    juce::CriticalSection lock;
    MixerProtocol protocol;
    int deviceId = 0;
    std::vector<int> pluggedDevices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimulatedMixer)
};
