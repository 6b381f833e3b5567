#pragma once

#include "HidUtil/native/linux/HidNodeLinux.h"
#include "HidUtil/platform/NodeHidPlatform.h"
#include <juce_events/juce_events.h>
#include <vector>

struct udev;
struct udev_monitor;

//==============================================================================
/** The HID service on Linux: hidapi's hidraw backend for enumeration, opening,
    input and output reports, and a udev monitor for arrival and removal.

    Every event reaches the device logic on the message thread: the udev
    monitor's socket is watched by the message loop, and input reports, which
    a reader thread per scheduled device collects, are posted to the message
    queue in order. A report still queued when its device is let go is dropped.

    Only nodes with the mixer's ids are enumerated, and of those only the
    ones whose report descriptor (read from sysfs) gives the protocol's
    64-byte reports, or cannot be read, are opened; every other HID device
    is never touched. A mixer node that can be opened is held open
    (no reader thread) so that it can be written to as soon as it is
    announced. One that this user may not open is neither listed nor
    announced: it is reported as denied (getDeniedNode, the access callback,
    and a word on standard error) and tried again on udev "change" events and
    every second, since an ACL can be given without any event.

    A read error or the end of the node's data on the held device counts as
    its removal, so a removal that udev never reported is noticed too; so does
    a write that fails because the device has gone (ENODEV).
*/
class LinuxHidPlatform final : public NodeHidPlatform, private juce::Timer, private juce::DeletedAtShutdown
{
public:
    LinuxHidPlatform();
    /** With the nodes of another source: the tests' stand-in nodes. */
    explicit LinuxHidPlatform (std::unique_ptr<HidNodeSource> source);
    ~LinuxHidPlatform() override;

    void buildDeviceList() override;
    void releaseManager() override;

    //==============================================================================
    /** The position of a device on the bus, compared part by part: USB devices
        by bus number, then the port chain, then the interface; any other
        device after them, by the number of its node. */
    using Location = std::vector<int>;

    /** bus and devpath as sysfs gives them ("busnum", and "devpath" like "2.4"). */
    static Location usbLocation (int busNumber, const juce::String& devpath, int interfaceNumber);
    /** For a device without a USB parent: from its node path ("/dev/hidraw3"). */
    static Location nodeLocation (const juce::String& path);

    JUCE_DECLARE_SINGLETON (LinuxHidPlatform, false)

private:
    class LinuxDevice;

    struct PendingArrival
    {
        juce::String path;
        juce::uint32 deadline;
    };

    void openManager() override;
    bool startReader (Device& device) override;
    void stopReader (Device& device) override;
    void retryDenied() override;

    void handleMonitorEvent();
    void handleArrival (const juce::String& path);
    void handleRemoval (const juce::String& path);
    Access openDevice (const HidNodeInfo& info, DevicePtr& opened);
    Access openDevice (const juce::String& path, DevicePtr& opened, bool recordDenial = true);
    Location locationOf (const juce::String& path) const;
    static bool isMixerNode (const HidNodeInfo& info);
    void updateTimer();
    void timerCallback() override;
    void noteDenied (const juce::String& path, int32_t vendorId, int32_t productId);

    const std::unique_ptr<HidNodeSource> nodes;

    ::udev* udevContext = nullptr;
    ::udev_monitor* monitor = nullptr;
    int monitorFd = -1;

    // Message thread only.
    std::vector<PendingArrival> pendingArrivals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinuxHidPlatform)
};
