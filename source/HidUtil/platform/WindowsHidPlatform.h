#pragma once

#include "HidPlatform.h"
#include "WindowsHidNode.h"
#include <juce_events/juce_events.h>
#include <vector>

//==============================================================================
/** The HID service on Windows: SetupAPI and hid.dll through a node source,
    with device notifications on a message-only window for arrival and
    removal.

    Every event reaches the device logic on the message thread: arrivals and
    removals come as window messages, and input reports, which a reader
    thread per scheduled device collects with overlapped reads, wait in a
    queue whose wake-up is a message posted to the same window. A report
    still queued when its device is let go is dropped.

    Only nodes with the mixer's ids are opened; every other HID device is
    never opened for reading or writing. A mixer node that can be opened is
    held open (no reader thread) so that it can be written to as soon as it is
    announced. One that cannot be opened because access is denied or another
    program holds it is neither listed nor announced: it is reported as
    denied (getDeniedNode, the access callback, and a word on standard error)
    and tried again every second.

    A failed read on the held device counts as its removal, so a removal that
    no notification told of is noticed too; so does a write that fails because
    the device is no longer connected. Output reports go out padded to the
    device's output report length, report id first, as Windows demands.
*/
class WindowsHidPlatform final : public HidPlatform,
                                 private WindowsHidNodeSource::Listener,
                                 private juce::Timer,
                                 private juce::DeletedAtShutdown
{
public:
    WindowsHidPlatform();
    /** With the nodes of another source: the tests' stand-in nodes. */
    explicit WindowsHidPlatform (std::unique_ptr<WindowsHidNodeSource> source);
    ~WindowsHidPlatform() override;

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

    /** How long one output report may take to go out before it is given up. */
    static constexpr int writeLimitMs = 2000;

    /** Why a node could not be opened, for standard error. */
    static juce::String describeOpenError (uint32_t error);

    JUCE_DECLARE_SINGLETON (WindowsHidPlatform, false)

private:
    class Device;
    class Reader;
    using DevicePtr = juce::ReferenceCountedObjectPtr<Device>;

    struct DeniedNode
    {
        juce::String path;
        int32_t vendorId, productId;
    };

    enum class Access
    {
        opened,
        denied, // no access, or another program holds it
        absent // gone, not the mixer, or failing for another reason
    };

    void openManager();
    void nodesChanged() override;
    void woken (uintptr_t tag) override;
    void scan (bool announceArrivals);
    void handleLoss (Device& device);
    void handleReaderEvent (Device& device, uintptr_t tag);
    void stopReader (Device& device);
    Access openDevice (const HidNodeInfo& info, DevicePtr& opened);
    void addPresent (const DevicePtr& device);
    Device* findPresent (const juce::String& path) const;
    Device* toDevice (HidDeviceRef device) const;
    void announce (Device& device);
    void prune();
    void timerCallback() override;

    bool isDenied (const juce::String& path) const;
    void noteDenied (const juce::String& path, int32_t vendorId, int32_t productId, uint32_t error);
    void forgetDenied (const juce::String& path);
    void notifyAccess();

    const std::unique_ptr<WindowsHidNodeSource> nodes;
    // For work posted from the transfer thread; made here, on the message thread.
    juce::WeakReference<WindowsHidPlatform> self;

    bool managerOpen = false;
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
    std::vector<DeniedNode> deniedNodes;
    uintptr_t lastReaderTag = 0;
    HidAccessCallback accessCallback = nullptr;
    void* accessContext = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WindowsHidPlatform)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsHidPlatform)
};
