#pragma once

#include "HidUtil/HidUtil.h"
#include "simulation/SimulatedHidPlatform.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

/** Runs the message loop for a while. */
void pumpMessages (int milliseconds = 20);

/** Runs the message loop until condition holds or the time is up. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000);

/** Where the tests plug the mixer on the simulated bus. */
constexpr uint32_t mixerLocation = 0x01100000;

/** A virtual device: the mixer, or with other ids any HID device. */
SimulatedHidPlatform::DeviceSpec hidDevice (uint32_t location,
                                            std::optional<int32_t> releaseNumber = 0x0105,
                                            int32_t productId = ProductFacts::usbProductId,
                                            int32_t vendorId = HidVendorId);

//==============================================================================
/** Counts the device events it hears; each can run a check at that moment. */
struct RecordingHandler : public HidHandler
{
    virtual ~RecordingHandler() = default;

    void removalCallBack() override
    {
        ++removals;
        events.push_back ("removal");
        if (onRemoval)
            onRemoval();
    }
    void matchingCallBack() override
    {
        ++matchings;
        events.push_back ("matching");
        if (onMatching)
            onMatching();
    }
    void inputCallBack() override
    {
        ++inputs;
        events.push_back ("input");
        if (onInput)
            onInput();
    }

    int removals = 0, matchings = 0, inputs = 0;
    std::vector<std::string> events;
    std::function<void()> onRemoval, onMatching, onInput;
};

//==============================================================================
/** Installs a simulated HID service for the test and restores the real one after. */
class SimulatedHidTest : public ::testing::Test
{
protected:
    void SetUp() override { HidPlatform::setCurrent (&platform); }
    void TearDown() override { HidPlatform::setCurrent (nullptr); }

    SimulatedHidPlatform platform;
};
