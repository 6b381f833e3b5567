#pragma once

#include "HidUtil/native/windows/HidNodeWindows.h"
#include <juce_core/juce_core.h>
#include <atomic>

//==============================================================================
/** Windows' HID devices: SetupAPI lists the HID interface class, hid.dll
    gives each device's ids and report lengths, overlapped file I/O moves the
    reports, and a message-only window hears of arrivals and removals
    (RegisterDeviceNotificationW) and carries the readers' wake-ups to the
    message thread.
*/
class WindowsSetupApiNodes final : public WindowsHidNodeSource
{
public:
    WindowsSetupApiNodes() = default;
    ~WindowsSetupApiNodes() override;

    std::vector<HidNodeInfo> enumerate() override;
    std::unique_ptr<WindowsHidNode> open (const std::string& path, uint32_t access, uint32_t& error) override;
    bool isPresent (const std::string& path) override;
    void watch (Listener* listener) override;
    void post (uintptr_t tag) noexcept override;

    /** The vendor and product id written in a device path
        ("\\?\hid#vid_fff0&pid_0037&mi_00#..."); false when it names none. */
    static bool idsFromPath (const std::string& path, int32_t& vendorId, int32_t& productId);

private:
    static intptr_t __stdcall windowProc (void* window, unsigned int message, uintptr_t wParam, intptr_t lParam);

    Listener* listener = nullptr;
    std::atomic<void*> window { nullptr };
    void* notification = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsSetupApiNodes)
};
