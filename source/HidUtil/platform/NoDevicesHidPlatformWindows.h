#pragma once

#include "HidPlatform.h"

#include <juce_core/juce_core.h>

//==============================================================================
/** The Windows build's HID service for now: Windows' own HID backend is not
    written yet, so this one lists no device and announces none, and the tool
    shows the screen for a mixer it does not recognise. Only the simulated
    platform (kvx-demo, the tests) ever sees a mixer on Windows.
*/
class NoDevicesHidPlatform final : public HidPlatform
{
public:
    NoDevicesHidPlatform() = default;

    void buildDeviceList() override {}
    HidDeviceRef getFirstDevice() override { return nullptr; }
    HidDeviceRef getNextDevice (HidDeviceRef) override { return nullptr; }
    void releaseDeviceList() override {}

    int32_t getVendorId (HidDeviceRef) override { return 0; }
    int32_t getProductId (HidDeviceRef) override { return 0; }
    int32_t getVersionNumber (HidDeviceRef) override { return 0; }

    void registerDeviceMatchingCallback (HidMatchingCallback, void*) override {}
    void scheduleManager() override {}

    void registerRemovalCallback (HidDeviceRef, HidRemovalCallback, void*) override {}
    void registerInputReportCallback (HidDeviceRef, uint8_t*, long, HidReportCallback, void*) override {}
    void scheduleDevice (HidDeviceRef) override {}
    void unscheduleDevice (HidDeviceRef) override {}

    /** There is never a device to write to. */
    int setReport (HidDeviceRef, int, uint32_t, const uint8_t*, long) override { return -1; }

    void releaseManager() override {}

    std::string getDeniedNode (int32_t, int32_t) override { return {}; }
    void registerAccessCallback (HidAccessCallback, void*) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoDevicesHidPlatform)
};
