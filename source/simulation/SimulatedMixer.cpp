/*
 * Feeds each output report written to the current virtual device into a MixerProtocol and acts on
 * the response, which can ask for a removal, a reply or both. The lock covers the protocol, the
 * current id and the list of plugged ids, and no platform call is made while it is held. Work put
 * off to the message thread holds only a weak reference to the platform and its own copy of the
 * reply, so it can outlive the mixer.
 */
#include "simulation/SimulatedMixer.h"
#include "ProductFacts.h"

SimulatedMixer::SimulatedMixer (SimulatedHidPlatform& p, MixerProtocol::Config config)
    : platform (p)
    , platformRef (&p)
    , protocol (std::move (config))
{
}

SimulatedMixer::~SimulatedMixer()
{
    std::vector<int> ids;

    {
        const juce::ScopedLock sl (lock);
        ids = pluggedDevices;
    }

    // Not under the lock: detaching waits for a write in progress, which may
    // be inside outputReport.
    for (auto id : ids)
        platform.attachModel (id, nullptr);
}

int SimulatedMixer::plug (uint32_t location, std::optional<int32_t> releaseNumber, int32_t product)
{
    SimulatedHidPlatform::DeviceSpec description;
    description.vendorId = ProductFacts::usbVendorId;
    description.productId = product;
    description.releaseNumber = releaseNumber;
    description.location = location;

    const auto id = platform.plug (description);
    platform.attachModel (id, this);

    const juce::ScopedLock sl (lock);
    deviceId = id;
    // Earlier ids stay in the list because those devices remain attached to this object until the
    // destructor detaches them.
    pluggedDevices.push_back (id);
    return id;
}

void SimulatedMixer::unplug() { platform.unplug (getDeviceId()); }

int SimulatedMixer::getDeviceId() const
{
    const juce::ScopedLock sl (lock);
    return deviceId;
}

void SimulatedMixer::reset (MixerProtocol::Config config)
{
    const juce::ScopedLock sl (lock);
    protocol.reset (std::move (config));
}

void SimulatedMixer::outputReport (int id, const uint8_t* data, long length)
{
    MixerProtocol::Response response;

    {
        const juce::ScopedLock sl (lock);

        // After a second plug, a late write to the earlier device is dropped here and leaves the
        // protocol's state alone.
        if (id != deviceId)
            return;

        // A negative length counts as 0; cast directly to size_t it would become a huge size.
        response = protocol.handleReport (data, (size_t) juce::jmax (0L, length));
    }

    auto ref = platformRef;

    if (response.removeDevice)
    {
        juce::MessageManager::callAsync (
            [ref, id]
            {
                if (auto* p = ref.get())
                    p->unplug (id);
            });
    }

    if (! response.reply.has_value())
        return;

    const auto reply = *response.reply;

    if (response.delayMs <= 0)
    {
        platform.injectInput (id, reply.data(), reply.size());
        return;
    }

    // The timer starts on the message thread; the writer goes on at once.
    const auto due = juce::Time::getMillisecondCounter() + (juce::uint32) response.delayMs;
    juce::MessageManager::callAsync ([ref, id, reply, due] { replyWhenDue (ref, id, reply, due); });
}

void SimulatedMixer::replyWhenDue (juce::WeakReference<SimulatedHidPlatform> ref,
                                   int id,
                                   std::array<uint8_t, MixerProtocol::reportSize> reply,
                                   juce::uint32 due)
{
    // With due at 1050, a timer that fires at 1049 is set again for 1 ms, so the reply never goes
    // out early.
    const auto now = juce::Time::getMillisecondCounter();

    // A new timer can fire up to one tick of the timer thread early.
    if (now < due)
    {
        juce::Timer::callAfterDelay ((int) (due - now), [ref, id, reply, due] { replyWhenDue (ref, id, reply, due); });
        return;
    }

    if (auto* p = ref.get())
        p->injectInput (id, reply.data(), reply.size());
}
