#pragma once

#include "HidNode.h"
#include "HidPlatform.h"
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

    Only nodes with the mixer's ids are enumerated and opened; every other
    HID device is never touched. A mixer node that can be opened is held open
    (no reader thread) so that it can be written to as soon as it is
    announced. One that this user may not open is neither listed nor
    announced: it is reported as denied (getDeniedNode, the access callback,
    and a word on standard error) and tried again on udev "change" events and
    every second, since an ACL can be given without any event.

    A read error or the end of the node's data on the held device counts as
    its removal, so a removal that udev never reported is noticed too; so does
    a write that fails because the device has gone (ENODEV).
*/
class LinuxHidPlatform final : public HidPlatform, private juce::Timer, private juce::DeletedAtShutdown
{
public:
    LinuxHidPlatform();
    /** With the nodes of another source: the tests' stand-in nodes. */
    explicit LinuxHidPlatform (std::unique_ptr<HidNodeSource> source);
    ~LinuxHidPlatform() override;

    void buildDeviceList() override;
    HidDeviceRef getFirstDevice() override;
    HidDeviceRef getNextDevice (HidDeviceRef device) override;
    void releaseDeviceList() override;

    int32_t getVendorId (HidDeviceRef device) override;
    int32_t getProductId (HidDeviceRef device) override;
    int32_t getVersionNumber (HidDeviceRef device) override;
    std::string getNodeName (HidDeviceRef device) override;

    void registerDeviceMatchingCallback (HidMatchingCallback callback, void* context) override;
    void scheduleManager() override;

    void registerRemovalCallback (HidDeviceRef device, HidRemovalCallback callback, void* context) override;
    void registerInputReportCallback (HidDeviceRef device,
                                      uint8_t* buffer,
                                      long size,
                                      HidReportCallback callback,
                                      void* context) override;
    void scheduleDevice (HidDeviceRef device) override;
    void unscheduleDevice (HidDeviceRef device) override;

    int setReport (HidDeviceRef device, int reportType, uint32_t reportID, const uint8_t* data, long length) override;

    void releaseManager() override;

    std::string getDeniedNode (int32_t vendorId, int32_t productId) override;
    void registerAccessCallback (HidAccessCallback callback, void* context) override;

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
    class Device;
    class Reader;
    using DevicePtr = juce::ReferenceCountedObjectPtr<Device>;

    struct PendingArrival
    {
        juce::String path;
        juce::uint32 deadline;
    };

    struct DeniedNode
    {
        juce::String path;
        int32_t vendorId, productId;
    };

    enum class Access
    {
        opened,
        denied, // no permission
        absent // gone, not the mixer, or failing for another reason
    };

    bool openManager();
    void handleMonitorEvent();
    void handleArrival (const juce::String& path);
    void handleRemoval (const juce::String& path);
    void handleLoss (Device& device);
    void handleReaderEvent (Device& device, juce::uint32 generation);
    void stopReader (Device& device);
    Access openDevice (const HidNodeInfo& info, DevicePtr& opened);
    Access openDevice (const juce::String& path, DevicePtr& opened, bool recordDenial = true);
    void addPresent (const DevicePtr& device);
    Location locationOf (const juce::String& path) const;
    Device* findPresent (const juce::String& path) const;
    Device* toDevice (HidDeviceRef device) const;
    void announce (Device& device);
    void prune();
    void updateTimer();
    void timerCallback() override;

    bool isDenied (const juce::String& path) const;
    void noteDenied (const juce::String& path, int32_t vendorId, int32_t productId);
    void forgetDenied (const juce::String& path, bool notify = true);
    void notifyAccess();

    const std::unique_ptr<HidNodeSource> nodes;
    // For work posted from the transfer thread; made here, on the message thread.
    juce::WeakReference<LinuxHidPlatform> self;

    bool managerOpen = false;
    ::udev* udevContext = nullptr;
    ::udev_monitor* monitor = nullptr;
    int monitorFd = -1;

    HidMatchingCallback matchingCallback = nullptr;
    void* matchingContext = nullptr;
    bool managerScheduled = false;

    // Devices in use: present, listed, or with a registration on them. The
    // transfer thread looks a device up here in setReport, hence the lock.
    juce::CriticalSection devicesLock;
    juce::ReferenceCountedArray<Device> devices;

    // Message thread only.
    juce::Array<Device*> present;
    juce::ReferenceCountedArray<Device> deviceList;
    std::vector<PendingArrival> pendingArrivals;
    std::vector<DeniedNode> deniedNodes;
    juce::uint32 nextDeniedRetry = 0;
    HidAccessCallback accessCallback = nullptr;
    void* accessContext = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LinuxHidPlatform)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinuxHidPlatform)
};
