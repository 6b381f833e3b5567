/*
 * Drives the message loop from a test and fills in device descriptions for the simulated bus.
 */
#include "support/HidTestSupport.h"
#include <juce_events/juce_events.h>

void pumpMessages (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        // Messages the condition depends on are delivered here, in slices of about 2 ms between
        // checks.
        pumpMessages (2);
    }

    return true;
}

SimulatedHidPlatform::DeviceSpec hidDevice (uint32_t location,
                                            std::optional<int32_t> releaseNumber,
                                            int32_t productId,
                                            int32_t vendorId)
{
    SimulatedHidPlatform::DeviceSpec description;
    description.vendorId = vendorId;
    description.productId = productId;
    description.releaseNumber = releaseNumber;
    description.location = location;
    return description;
}
