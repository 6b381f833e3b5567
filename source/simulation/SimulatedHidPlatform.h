#pragma once

#include "HidUtil/platform/HidPlatform.h"
#include <juce_events/juce_events.h>
#include <functional>
#include <optional>
#include <vector>

//==============================================================================
/** A HID service with virtual devices, for tests and the demo.

    Like the Linux service, it opens, lists and announces only devices with
    the mixer's ids (isMixer); a device with other ids stays unopened. A mixer
    can be present but denied to this user (DeviceSpec::denied, setAccess):
    it is then reported by getDeniedNode and not listed until access is
    granted.

    Devices are plugged in and out on the message thread; arrival, removal and
    input reports reach the device logic like the real ones do: through the
    message queue, asynchronously and in order, and never once the device has
    been let go. Every platform call is logged so that a test can check what
    the logic did and in which order.

    setReport may come from any thread. It goes to the device model attached to
    the device, if any. A write that reaches a device which is not held (its
    callbacks registered and it scheduled), present or not, is counted as a
    fault: the logic writes only to the device it holds.
*/
class SimulatedHidPlatform final : public HidPlatform
{
public:
    /** Receives the output reports written to a virtual device. Called on the
        writing thread, never with the platform's lock held. */
    struct DeviceModel
    {
        virtual ~DeviceModel() = default;
        virtual void outputReport (int deviceId, const uint8_t* data, long length) = 0;
    };

    struct DeviceSpec
    {
        int32_t vendorId = 0;
        int32_t productId = 0;
        std::optional<int32_t> releaseNumber; // missing when empty
        uint32_t location = 0;
        bool denied = false; // present, but this user may not open it
        HidDenial denial = HidDenial::accessRefused; // why, when denied
    };

    enum class Op
    {
        buildDeviceList,
        releaseDeviceList,
        registerMatching, // withCallback false: withdrawn
        scheduleManager,
        registerRemoval,
        registerInput,
        scheduleDevice,
        unscheduleDevice,
        setReport, // status holds the result
        releaseManager,
        deliverMatching, // an event handed to the logic
        deliverRemoval,
        deliverInput,
        deliverAccess
    };

    struct Call
    {
        Op op;
        int deviceId = 0; // 0 for the manager
        bool withCallback = false;
        int status = 0;
    };

    SimulatedHidPlatform();
    ~SimulatedHidPlatform() override;

    //==============================================================================
    /** Message thread. The device is present at once; its arrival is announced
        through the message queue. Returns its id (from 1). */
    int plug (const DeviceSpec& description);
    /** Message thread. The device is gone at once (writes fail); its removal
        is announced through the message queue. With writableUntilLetGo the
        device still takes writes until the logic lets go of it: the hardest
        case for a write that races the removal. */
    void unplug (int deviceId, bool writableUntilLetGo = false);
    /** Message thread. The held device's reader ends (a read error): the
        device counts as gone, as on Linux, though no removal was reported. */
    void killReader (int deviceId);
    /** Message thread. Grants or takes away this user's access to a device;
        a mixer that becomes openable is announced. */
    void setAccess (int deviceId, bool granted);
    /** How often the platform opened the device. */
    int getOpenCount (int deviceId) const;

    /** Any thread. Queues an input report of any length; it is delivered only
        if the device is held now and still is when the message is handled. */
    void injectInput (int deviceId, const void* data, size_t size);

    /** Message thread. Hands the device's removal, or its arrival, to the
        logic now rather than through the message queue (the queued one then
        finds nothing left to do). */
    void deliverRemovalNow (int deviceId);
    void deliverArrivalNow (int deviceId);

    /** Runs on the message thread right after each input report has been
        handed to the logic, in the same turn of the message loop: what it
        does happens between a reply and the report written after it. */
    using InputHook = std::function<void (int deviceId, const std::vector<uint8_t>& report)>;
    void setAfterInput (InputHook hook);

    /** Runs on the writing thread at the start of every write to a device,
        before the platform takes any lock: it can hold the write there, as an
        operating system may, or decide its outcome. A status returned is
        what the write reports, without reaching the device; nothing returned
        lets the write go on as usual. */
    using WriteHook = std::function<std::optional<int> (int deviceId, const uint8_t* data, long length)>;
    void setBeforeWrite (WriteHook hook);

    /** Routes the device's writes to model (nullptr: none). Returns once no
        write is handing a report to the previous model. */
    void attachModel (int deviceId, DeviceModel* model);
    /** What setReport returns for a present device (0 = success). */
    void setWriteStatus (int deviceId, int status);

    bool isPresent (int deviceId) const;
    /** Removal and input callbacks registered and scheduled. */
    bool isHeld (int deviceId) const;
    /** True while any callback or schedule is registered on the device. */
    bool hasRegistration (int deviceId) const;
    int idOf (HidDeviceRef device) const;

    /** With recording off, neither the calls nor the writes are kept: for
        long runs, whose memory must not grow. On by default. */
    void setRecording (bool shouldRecord);

    std::vector<Call> getLog() const;
    void clearLog();
    int countCalls (Op op, int deviceId = -1) const;
    std::vector<std::vector<uint8_t>> getWrites (int deviceId) const;
    /** setReport calls that reached a device not held at that moment. */
    int getWritesOutsideHold() const;

    //==============================================================================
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
    std::vector<HidDeniedNode> getDeniedNodes (int32_t vendorId, int32_t productId) override;
    void registerAccessCallback (HidAccessCallback callback, void* context) override;

    /** The node name getDeniedNode gives for a device. */
    static std::string nodeName (int deviceId);

private:
    class Device;
    using DevicePtr = juce::ReferenceCountedObjectPtr<Device>;

    Device* find (int deviceId) const;
    Device* toDevice (HidDeviceRef device) const;
    // The same, under the lock, holding the device for use after it is released.
    DevicePtr findShared (int deviceId) const;
    DevicePtr toDeviceShared (HidDeviceRef device) const;
    void log (Op op, int deviceId, bool withCallback = false, int status = 0);
    void post (std::function<void (SimulatedHidPlatform&)> event);

    void deliverMatching (int deviceId);
    void deliverRemoval (int deviceId);
    void deliverInput (int deviceId, juce::uint64 sequence, const std::vector<uint8_t>& report);
    void deliverAccess();
    // Under the lock: present, the mixer's and openable; opens it the first time.
    bool isOpenable (Device& device);

    // Guards everything below; the logic's callbacks always run without it.
    juce::CriticalSection lock;

    juce::ReferenceCountedArray<Device> devices; // every device ever plugged; references never dangle
    juce::Array<Device*> deviceList;
    bool listBuilt = false;

    HidMatchingCallback matchingCallback = nullptr;
    void* matchingContext = nullptr;
    bool managerScheduled = false;
    HidAccessCallback accessCallback = nullptr;
    void* accessContext = nullptr;

    bool recording = true;
    std::vector<Call> calls;
    int writesOutsideHold = 0;
    InputHook afterInput;
    WriteHook beforeWrite;

    // Made once here: events are posted from other threads too.
    juce::WeakReference<SimulatedHidPlatform> selfRef;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SimulatedHidPlatform)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimulatedHidPlatform)
};
