#pragma once

#include "HidUtil/platform/HidDeniedNodes.h"
#include "HidUtil/platform/HidInputQueue.h"
#include "HidUtil/platform/HidReportSource.h"
#include "HidUtil/platform/HidPlatform.h"
#include "HidUtil/platform/HidRegistrations.h"
#include "HidUtil/platform/HidReportReader.h"
#include <juce_events/juce_events.h>
#include <memory>

//==============================================================================
/** What every backend over the system's own device nodes does alike: the
    mixer nodes it holds open, the registrations on them, the device list,
    the denied nodes, writes from the transfer thread and the loss of a
    device. Each backend adds its system's calls: enumeration and its
    notifications, opening a node, writing a report, and waking the message
    thread for a reader.

    A mixer node that can be opened is held open (no reader thread) so that
    it can be written to as soon as it is announced; a scheduled device gets
    a reader on a handle of its own. A report still queued when its device is
    let go is dropped. A reader whose reads end, or a write that finds the
    device gone, counts as the device's removal, whether or not the system
    tells of it.
*/
class NodeHidPlatform : public HidPlatform
{
public:
    ~NodeHidPlatform() override;

    HidDeviceRef getFirstDevice() override;
    HidDeviceRef getNextDevice (HidDeviceRef device) override;
    void releaseDeviceList() override;

    int32_t getVendorId (HidDeviceRef device) override;
    int32_t getProductId (HidDeviceRef device) override;
    int32_t getVersionNumber (HidDeviceRef device) override;
    std::string getNodeName (HidDeviceRef device) override;
    bool sameNode (const std::string& a, const std::string& b) override;
    void buildPresentList() override;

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

    std::string getDeniedNode (int32_t vendorId, int32_t productId) override;
    std::vector<HidDeniedNode> getDeniedNodes (int32_t vendorId, int32_t productId) override;
    void registerAccessCallback (HidAccessCallback callback, void* context) override;

protected:
    /** With pathsIgnoreCase, two paths that differ only in case name one node. */
    explicit NodeHidPlatform (bool pathsIgnoreCase);

    //==============================================================================
    /** One mixer node held open; each backend writes through its own. */
    class Device : public HidPlatformDevice, public juce::ReferenceCountedObject, public HidRegistrations
    {
    public:
        explicit Device (const HidNodeInfo& info);
        ~Device() override;

        enum class Written
        {
            whole,
            failed,
            gone, // the device itself has gone, not just this write
            doubtful // failed as a write to a device that went fails: checkPresence tells
        };

        /** Any thread. */
        virtual Written write (uint32_t reportID, const uint8_t* data, long length) = 0;

        /** The device has gone or the manager is closed: no write reaches it
            any more. Never waits for a write under way. */
        virtual void closeHandle() = 0;

        void deliverInput (const HidInputQueue::Report& report);

        const juce::String path;
        const int32_t vendorId, productId, releaseNumber;

        // Message thread only.
        bool isPresent = true;
        std::unique_ptr<HidReportReader> reader;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Device)
    };

    using DevicePtr = juce::ReferenceCountedObjectPtr<Device>;

    /** The node a device writes through: taken for each write, and closed
        from the message thread without waiting for a write under way (a node
        closed meanwhile closes once that write is back). */
    template <typename NodeType>
    class WriteHandle final
    {
    public:
        explicit WriteHandle (std::unique_ptr<NodeType> opened)
            : node (std::move (opened))
        {
        }

        std::shared_ptr<NodeType> get() const
        {
            const juce::ScopedLock sl (lock);
            return node;
        }

        void close()
        {
            std::shared_ptr<NodeType> closing;

            {
                const juce::ScopedLock sl (lock);
                closing.swap (node);
            }
        }

    private:
        juce::CriticalSection lock;
        std::shared_ptr<NodeType> node;

        JUCE_DECLARE_NON_COPYABLE (WriteHandle)
    };

    enum class Access
    {
        opened,
        denied, // no access, or another program holds it
        absent // gone, not the mixer, or failing for another reason
    };

    //==============================================================================
    /** Creates and opens the manager, once. */
    virtual void openManager() = 0;
    /** Starts the device's reader on a handle of its own; false when none
        could be opened. */
    virtual bool startReader (Device& device) = 0;
    /** Stops and joins the device's reader, if any, before its handle closes. */
    virtual void stopReader (Device& device);
    /** Tries the denied nodes again (every HidDeniedNodes::retryMs while any are). */
    virtual void retryDenied() = 0;
    /** A write failed in a way that may mean the device went: asks the
        system, and lets the device go (handleLoss) when it has. */
    virtual void checkPresence (Device&) {}

    bool samePath (const juce::String& a, const juce::String& b) const;
    Device* findPresent (const juce::String& path) const;
    const juce::Array<Device*>& getPresent() const noexcept { return present; }
    void addPresent (const DevicePtr& device);
    /** Replaces the device list, in the order given. */
    void setDeviceList (const juce::Array<Device*>& listed);

    void announce (Device& device);
    /** The device has gone: its removal is told if the logic holds it. */
    void handleLoss (Device& device);
    /** Reports wait in the queue of the reader with this tag, or its reads ended. */
    void handleReaderEvent (Device& device, uintptr_t tag);
    /** Never the tag of another reader of this platform. */
    uintptr_t nextReaderTag() noexcept { return ++lastReaderTag; }

    /** The manager is given up: the arrival callback is withdrawn, every
        device let go and closed, and the denied nodes forgotten. */
    void releaseDevices();

    bool managerOpen = false;
    HidDeniedNodes denied;

private:
    Device* toDevice (HidDeviceRef device) const;
    void prune();

    const bool ignoreCase;
    // For work posted from the transfer thread; made here, on the message thread.
    juce::WeakReference<NodeHidPlatform> self;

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
    uintptr_t lastReaderTag = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NodeHidPlatform)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NodeHidPlatform)
};
