/*
 * Stands in for the system's HID layer with devices that exist only in memory. Plugging,
 * unplugging, access changes and input are posted to the message thread, where the deliver methods
 * check the state again before they call the registered callbacks. Writes run on the caller's
 * thread instead, through setReport, an optional hook and the device's model. The platform's lock
 * guards the shared state and is released before any callback, hook or model runs. Where a
 * device's writeLock is needed as well, it is taken first; the opposite order could deadlock.
 */
#include "simulation/SimulatedHidPlatform.h"
#include "HidUtil/platform/HidRegistrations.h"
#include <algorithm>
#include <cstring>

//==============================================================================
class SimulatedHidPlatform::Device final : public HidPlatformDevice,
                                           public juce::ReferenceCountedObject,
                                           public HidRegistrations
{
public:
    Device (int deviceId, const DeviceSpec& deviceSpec)
        : id (deviceId)
        , description (deviceSpec)
    {
    }

    // Held means that both callbacks are registered and the device is scheduled. Input is accepted
    // only in this state, and a write outside it is counted.
    bool isHeld() const noexcept { return removalCallback != nullptr && reportCallback != nullptr && scheduled; }

    const int id;
    const DeviceSpec description;

    // Held while a write is handed to the device, and while the device is let
    // go or unplugged: a write either comes before those or sees them.
    juce::CriticalSection writeLock;

    // The platform's lock guards the rest.
    bool present = true;
    // Matters only once present is false: a write is turned away when both are false.
    bool writable = true;
    // Starts from the description, which must therefore be declared above it. setAccess changes
    // this copy, while the description stays as plugged.
    bool denied = description.denied;
    // Set the first time isOpenable succeeds and not cleared again, so opens counts a device once
    // however often it is listed.
    bool opened = false;
    int opens = 0;
    // Numbers the injected reports from 1.
    juce::uint64 postedReports = 0;
    // Reports numbered up to this one are discarded on delivery. If three were posted when the
    // device was let go, this becomes 3 and the next delivered report is number 4.
    juce::uint64 dropThrough = 0;
    // Not owned. It must live until attachModel replaces it or no more writes can come.
    DeviceModel* model = nullptr;
    // Returned by each write that gets as far as the device; any value but 0 also keeps the report
    // from the model.
    int writeStatus = 0;
    std::vector<std::vector<uint8_t>> writes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Device)
};

//==============================================================================
SimulatedHidPlatform::SimulatedHidPlatform() { selfRef = this; }

SimulatedHidPlatform::~SimulatedHidPlatform() = default;

// Ids start at 1, so id 1 is at index 0, and an id that was not given out yields nullptr. The
// caller must hold the lock.
SimulatedHidPlatform::Device* SimulatedHidPlatform::find (int deviceId) const
{
    return juce::isPositiveAndBelow (deviceId - 1, devices.size()) ? devices.getUnchecked (deviceId - 1).get()
                                                                   : nullptr;
}

// The counted pointer keeps the device alive after the lock is released, so that a caller can then
// take writeLock before taking the lock again.
SimulatedHidPlatform::DevicePtr SimulatedHidPlatform::findShared (int deviceId) const
{
    const juce::ScopedLock sl (lock);
    return find (deviceId);
}

SimulatedHidPlatform::DevicePtr SimulatedHidPlatform::toDeviceShared (HidDeviceRef ref) const
{
    const juce::ScopedLock sl (lock);
    return toDevice (ref);
}

// The caller must hold the lock. An unknown reference stops a debug build and yields nullptr.
SimulatedHidPlatform::Device* SimulatedHidPlatform::toDevice (HidDeviceRef ref) const
{
    // Compared, not cast, so that a stray reference is caught.
    for (auto* device : devices)
        if (static_cast<HidPlatformDevice*> (device) == ref)
            return device;

    jassertfalse;
    return nullptr;
}

// Must be called with the lock held, since it appends to the shared list of calls.
void SimulatedHidPlatform::log (Op op, int deviceId, bool withCallback, int status)
{
    if (recording)
        calls.push_back ({ op, deviceId, withCallback, status });
}

// The event carries a weak reference, so one still queued when the platform is destroyed does
// nothing. Events run later on the message thread, in the order posted.
void SimulatedHidPlatform::post (std::function<void (SimulatedHidPlatform&)> event)
{
    juce::MessageManager::callAsync (
        [ref = selfRef, event = std::move (event)]
        {
            if (auto* platform = ref.get())
                event (*platform);
        });
}

//==============================================================================
int SimulatedHidPlatform::plug (const DeviceSpec& description)
{
    int id;

    {
        const juce::ScopedLock sl (lock);
        // An unplugged device keeps its place in the array, so the size plus one is always a new
        // id and no id is used twice.
        id = devices.size() + 1;
        devices.add (new Device (id, description));
    }

    post ([id] (SimulatedHidPlatform& p) { p.deliverMatching (id); });

    // For a denied device the matching event above comes to nothing if access is still denied when
    // it runs; the access event is what tells the listener about it.
    if (description.denied)
        post ([] (SimulatedHidPlatform& p) { p.deliverAccess(); });

    return id;
}

// Marks the device absent at once but reports the removal later, so there is a time in which its
// user still holds a device that is already gone. With writableUntilLetGo, writes can still
// succeed then, provided a callback was registered at the moment of unplugging.
void SimulatedHidPlatform::unplug (int deviceId, bool writableUntilLetGo)
{
    const auto device = findShared (deviceId);

    if (device == nullptr)
        return;

    {
        // Waits for a write in progress to finish with the model. The lock comes second, as
        // everywhere both are taken.
        const juce::ScopedLock wl (device->writeLock);
        const juce::ScopedLock sl (lock);

        // A second unplug ends here, so the removal is posted once.
        if (! device->present)
            return;

        device->present = false;
        device->writable = writableUntilLetGo && device->hasRegistration();
    }

    post ([deviceId] (SimulatedHidPlatform& p) { p.deliverRemoval (deviceId); });

    // A denied device that goes away also changes what getDeniedNodes returns.
    if (device->denied)
        post ([] (SimulatedHidPlatform& p) { p.deliverAccess(); });
}

void SimulatedHidPlatform::killReader (int deviceId)
{
    // What the Linux service does when a read fails: the device is lost.
    unplug (deviceId);
}

void SimulatedHidPlatform::setAccess (int deviceId, bool granted)
{
    const auto device = findShared (deviceId);

    if (device == nullptr)
        return;

    {
        const juce::ScopedLock sl (lock);

        // Unequal means the device is already as asked: denied false with granted true needs no
        // change. Only a real change posts events.
        if (device->denied != granted)
            return;

        device->denied = ! granted;
    }

    // After a grant this announces the device as if newly plugged. After a refusal isOpenable
    // turns it down, and only the access event gets through.
    post ([deviceId] (SimulatedHidPlatform& p) { p.deliverMatching (deviceId); });
    post ([] (SimulatedHidPlatform& p) { p.deliverAccess(); });
}

int SimulatedHidPlatform::getOpenCount (int deviceId) const
{
    const juce::ScopedLock sl (lock);
    auto* device = find (deviceId);
    return device != nullptr ? device->opens : 0;
}

// Not a plain query: the first success also records that the device was opened. Both listing and
// matching come through here, and both hold the lock.
bool SimulatedHidPlatform::isOpenable (Device& device)
{
    if (! device.present || device.denied || ! isMixer (device.description.vendorId, device.description.productId))
        return false;

    if (! device.opened)
    {
        device.opened = true;
        ++device.opens;
    }

    return true;
}

std::string SimulatedHidPlatform::nodeName (int deviceId) { return "/dev/hidraw-sim" + std::to_string (deviceId); }

void SimulatedHidPlatform::injectInput (int deviceId, const void* data, size_t size)
{
    const juce::ScopedLock sl (lock);
    auto* device = find (deviceId);

    // Like a real reader: a report only comes in while the device is held.
    if (device == nullptr || ! device->present || ! device->isHeld())
        return;

    // Numbered under the lock, so that letting the device go can tell the reports posted before it
    // from later ones.
    const auto sequence = ++device->postedReports;
    auto bytes = static_cast<const uint8_t*> (data);
    // Copied, because the caller's data may be gone by the time the event runs.
    std::vector<uint8_t> report (bytes, bytes + size);

    post ([deviceId, sequence, report = std::move (report)] (SimulatedHidPlatform& p)
          { p.deliverInput (deviceId, sequence, report); });
}

// Once this returns, no write on another thread is still inside the old model, and later writes
// use the new one. Passing nullptr detaches the model.
void SimulatedHidPlatform::attachModel (int deviceId, DeviceModel* model)
{
    const auto device = findShared (deviceId);

    if (device == nullptr)
        return;

    // Waits for a write that is handing a report to the old model.
    const juce::ScopedLock wl (device->writeLock);
    const juce::ScopedLock sl (lock);
    device->model = model;
}

void SimulatedHidPlatform::setWriteStatus (int deviceId, int status)
{
    const juce::ScopedLock sl (lock);

    if (auto* device = find (deviceId))
        device->writeStatus = status;
}

bool SimulatedHidPlatform::isPresent (int deviceId) const
{
    const juce::ScopedLock sl (lock);
    auto* device = find (deviceId);
    return device != nullptr && device->present;
}

bool SimulatedHidPlatform::isHeld (int deviceId) const
{
    const juce::ScopedLock sl (lock);
    auto* device = find (deviceId);
    return device != nullptr && device->isHeld();
}

bool SimulatedHidPlatform::hasRegistration (int deviceId) const
{
    const juce::ScopedLock sl (lock);
    auto* device = find (deviceId);
    return device != nullptr && device->hasRegistration();
}

// Unlike toDevice, an unknown reference is an ordinary case here and gives 0, which no device has
// as its id.
int SimulatedHidPlatform::idOf (HidDeviceRef ref) const
{
    const juce::ScopedLock sl (lock);

    for (auto* device : devices)
        if (static_cast<HidPlatformDevice*> (device) == ref)
            return device->id;

    return 0;
}

// Covers both the call log and the reports kept for getWrites. Turning it off keeps what is
// already there.
void SimulatedHidPlatform::setRecording (bool shouldRecord)
{
    const juce::ScopedLock sl (lock);
    recording = shouldRecord;
}

std::vector<SimulatedHidPlatform::Call> SimulatedHidPlatform::getLog() const
{
    const juce::ScopedLock sl (lock);
    return calls;
}

void SimulatedHidPlatform::clearLog()
{
    const juce::ScopedLock sl (lock);
    calls.clear();
}

// A negative id counts the calls for all devices.
int SimulatedHidPlatform::countCalls (Op op, int deviceId) const
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (calls.begin(),
                                calls.end(),
                                [&] (const Call& c) { return c.op == op && (deviceId < 0 || c.deviceId == deviceId); });
}

std::vector<std::vector<uint8_t>> SimulatedHidPlatform::getWrites (int deviceId) const
{
    const juce::ScopedLock sl (lock);
    auto* device = find (deviceId);
    return device != nullptr ? device->writes : std::vector<std::vector<uint8_t>>();
}

int SimulatedHidPlatform::getWritesOutsideHold() const
{
    const juce::ScopedLock sl (lock);
    return writesOutsideHold;
}

//==============================================================================
void SimulatedHidPlatform::deliverMatching (int deviceId)
{
    HidMatchingCallback callback;
    void* context;
    Device* device;

    {
        const juce::ScopedLock sl (lock);
        device = find (deviceId);

        // Checked when the event runs, not when it was posted: a device unplugged in between is
        // not announced. isOpenable comes before the callback checks, so the open is counted even
        // if nobody is listening.
        if (device == nullptr || ! isOpenable (*device) || matchingCallback == nullptr || ! managerScheduled)
            return;

        // Copied so that the call can be made without the lock. The callback may register on the
        // device, which takes writeLock, and that must come before the lock.
        callback = matchingCallback;
        context = matchingContext;
        log (Op::deliverMatching, deviceId);
    }

    callback (context, 0, this, device);
}

void SimulatedHidPlatform::deliverAccess()
{
    HidAccessCallback callback;
    void* context;

    {
        const juce::ScopedLock sl (lock);

        if (accessCallback == nullptr)
            return;

        callback = accessCallback;
        context = accessContext;
        log (Op::deliverAccess, 0);
    }

    callback (context);
}

void SimulatedHidPlatform::deliverRemoval (int deviceId)
{
    HidRemovalCallback callback;
    void* context;
    Device* device;

    {
        const juce::ScopedLock sl (lock);
        device = find (deviceId);

        // A device that was let go before the event ran hears nothing of its removal.
        if (device == nullptr || device->removalCallback == nullptr || ! device->scheduled)
            return;

        callback = device->removalCallback;
        context = device->removalContext;
        log (Op::deliverRemoval, deviceId);
    }

    callback (context, 0, device);
}

void SimulatedHidPlatform::deliverInput (int deviceId, juce::uint64 sequence, const std::vector<uint8_t>& report)
{
    HidReportCallback callback;
    void* context;
    uint8_t* buffer;
    Device* device;

    {
        const juce::ScopedLock sl (lock);
        device = find (deviceId);

        // The number is checked as well as the hold. Without it, reports posted before the device
        // was let go would reach whoever registered next.
        if (device == nullptr || sequence <= device->dropThrough || ! device->isHeld() || device->buffer == nullptr)
            return;

        callback = device->reportCallback;
        context = device->reportContext;
        buffer = device->buffer;

        // Up to the registered size goes into the buffer; the callback still
        // hears the full length.
        if (! report.empty())
            std::memcpy (buffer, report.data(), std::min (report.size(), (size_t) device->bufferSize));
        log (Op::deliverInput, deviceId, false, (int) report.size());
    }

    callback (context, 0, device, 0, 0, buffer, (long) report.size());

    // Fetched after the callback, so a hook set during the callback already sees this report. It
    // is called without the lock and gets the full report, not the part that fitted the buffer.
    InputHook hook;

    {
        const juce::ScopedLock sl (lock);
        hook = afterInput;
    }

    if (hook != nullptr)
        hook (deviceId, report);
}

// Runs on the calling thread before returning. The event posted by unplug stays queued and is
// delivered too unless the callback has been removed or the device unscheduled by then.
void SimulatedHidPlatform::deliverRemovalNow (int deviceId) { deliverRemoval (deviceId); }

void SimulatedHidPlatform::deliverArrivalNow (int deviceId) { deliverMatching (deviceId); }

void SimulatedHidPlatform::setBeforeWrite (WriteHook hook)
{
    // setReport copies the hook under this lock, so a write that already has its copy still calls
    // the old one.
    const juce::ScopedLock sl (lock);
    beforeWrite = std::move (hook);
}

void SimulatedHidPlatform::setAfterInput (InputHook hook)
{
    const juce::ScopedLock sl (lock);
    afterInput = std::move (hook);
}

//==============================================================================
void SimulatedHidPlatform::buildDeviceList()
{
    const juce::ScopedLock sl (lock);
    log (Op::buildDeviceList, 0);

    deviceList.clearQuick();

    // Listing a device counts as opening it, and denied or absent devices are left out.
    for (auto* device : devices)
        if (isOpenable (*device))
            deviceList.add (device);

    // Stable, so devices at the same location keep the order in which they were plugged.
    std::stable_sort (deviceList.begin(),
                      deviceList.end(),
                      [] (const Device* a, const Device* b)
                      { return a->description.location < b->description.location; });
}

HidDeviceRef SimulatedHidPlatform::getFirstDevice()
{
    const juce::ScopedLock sl (lock);
    return deviceList.isEmpty() ? nullptr : deviceList.getFirst();
}

HidDeviceRef SimulatedHidPlatform::getNextDevice (HidDeviceRef ref)
{
    const juce::ScopedLock sl (lock);
    // JUCE's array gives a null pointer past its end, which ends the walk after the last device. A
    // reference that is not in the current list ends it too.
    const auto index = deviceList.indexOf (toDevice (ref));
    return index >= 0 ? deviceList[index + 1] : nullptr;
}

void SimulatedHidPlatform::releaseDeviceList()
{
    const juce::ScopedLock sl (lock);
    log (Op::releaseDeviceList, 0);
    deviceList.clear();
}

int32_t SimulatedHidPlatform::getVendorId (HidDeviceRef ref)
{
    // The reference must be one that this platform handed out, as for the two getters below.
    const juce::ScopedLock sl (lock);
    return toDevice (ref)->description.vendorId;
}

int32_t SimulatedHidPlatform::getProductId (HidDeviceRef ref)
{
    const juce::ScopedLock sl (lock);
    return toDevice (ref)->description.productId;
}

int32_t SimulatedHidPlatform::getVersionNumber (HidDeviceRef ref)
{
    const juce::ScopedLock sl (lock);
    // A device described without a release number reports version 0.
    return toDevice (ref)->description.releaseNumber.value_or (0);
}

std::string SimulatedHidPlatform::getNodeName (HidDeviceRef ref) { return nodeName (idOf (ref)); }

void SimulatedHidPlatform::registerDeviceMatchingCallback (HidMatchingCallback callback, void* context)
{
    const juce::ScopedLock sl (lock);
    log (Op::registerMatching, 0, callback != nullptr);
    matchingCallback = callback;
    matchingContext = callback != nullptr ? context : nullptr;
}

void SimulatedHidPlatform::scheduleManager()
{
    const juce::ScopedLock sl (lock);
    log (Op::scheduleManager, 0);
    // Matching events that ran before this were dropped and are not repeated; devices plugged
    // earlier are found through buildDeviceList.
    managerScheduled = true;
}

void SimulatedHidPlatform::registerRemovalCallback (HidDeviceRef ref, HidRemovalCallback callback, void* context)
{
    const auto device = toDeviceShared (ref);

    // Waits for a running write, so a device is not let go in the middle of one. toDeviceShared
    // has released the lock by now, which keeps the order of the two locks.
    const juce::ScopedLock wl (device->writeLock);
    const juce::ScopedLock sl (lock);
    log (Op::registerRemoval, device->id, callback != nullptr);
    device->setRemoval (callback, context);
}

void SimulatedHidPlatform::registerInputReportCallback (HidDeviceRef ref,
                                                        uint8_t* buffer,
                                                        long size,
                                                        HidReportCallback callback,
                                                        void* context)
{
    const auto device = toDeviceShared (ref);

    const juce::ScopedLock wl (device->writeLock);
    const juce::ScopedLock sl (lock);
    log (Op::registerInput, device->id, callback != nullptr);

    // Removing the callback discards the input still queued, so a later registration does not
    // receive reports meant for the earlier one.
    if (callback == nullptr)
        device->dropThrough = device->postedReports;

    device->setInput (buffer, size, callback, context);
}

void SimulatedHidPlatform::scheduleDevice (HidDeviceRef ref)
{
    const juce::ScopedLock sl (lock);
    auto* device = toDevice (ref);
    log (Op::scheduleDevice, device->id);
    device->scheduled = true;
}

void SimulatedHidPlatform::unscheduleDevice (HidDeviceRef ref)
{
    const auto device = toDeviceShared (ref);

    const juce::ScopedLock wl (device->writeLock);
    const juce::ScopedLock sl (lock);
    log (Op::unscheduleDevice, device->id);
    device->scheduled = false;
    // Same rule as for a removed input callback: scheduling the device again does not bring back
    // reports posted before this.
    device->dropThrough = device->postedReports;
}

// A write passes four stages: the arguments are checked, the hook may decide the result, the
// device's state gives the status, and only a status of 0 hands the report to the model. Whichever
// stage ends it, the write is logged once.
int SimulatedHidPlatform::setReport (HidDeviceRef ref,
                                     int reportType,
                                     uint32_t reportID,
                                     const uint8_t* data,
                                     long length)
{
    DevicePtr device;
    WriteHook hook;

    {
        const juce::ScopedLock sl (lock);

        // Searched here rather than through toDevice, so an unknown reference fails with -1,
        // logged under id 0, instead of stopping a debug build.
        for (auto* candidate : devices)
            if (static_cast<HidPlatformDevice*> (candidate) == ref)
                device = candidate;

        if (device == nullptr || reportType != outputReportType || reportID != 0 || data == nullptr || length <= 0)
        {
            log (Op::setReport, device != nullptr ? device->id : 0, false, -1);
            return -1;
        }

        hook = beforeWrite;
    }

    // Called with neither lock held, so the hook can unplug the device or let it go, and the rest
    // of the write then sees the change.
    if (hook != nullptr)
    {
        // Any returned status ends the write, 0 included. The report is then neither kept in
        // writes nor shown to the model.
        if (const auto decided = hook (device->id, data, length))
        {
            const juce::ScopedLock sl (lock);

            if (! device->isHeld())
                ++writesOutsideHold;

            log (Op::setReport, device->id, false, *decided);
            return *decided;
        }
    }

    // Held until the model has returned, so unplugging, letting go or changing the model on
    // another thread waits for this report.
    const juce::ScopedLock wl (device->writeLock);
    DeviceModel* model = nullptr;
    int status;

    {
        const juce::ScopedLock sl (lock);

        // Counted whether or not the device could still take it.
        if (! device->isHeld())
            ++writesOutsideHold;

        if (! device->present && ! device->writable)
        {
            status = -1;
        }
        else
        {
            status = device->writeStatus;

            // Kept even when writeStatus makes the write fail; only a write to a device that is
            // gone is left out.
            if (recording)
                device->writes.emplace_back (data, data + length);

            model = device->model;
        }

        log (Op::setReport, device->id, false, status);
    }

    // Only writeLock is held here, so the model can answer at once with injectInput, which takes
    // the lock.
    if (status == 0 && model != nullptr)
        model->outputReport (device->id, data, length);

    return status;
}

void SimulatedHidPlatform::releaseManager()
{
    const juce::ScopedLock sl (lock);
    log (Op::releaseManager, 0);
    // Events still queued find no callback and do nothing. The devices keep their own
    // registrations, which are removed one by one through the calls above.
    matchingCallback = nullptr;
    matchingContext = nullptr;
    accessCallback = nullptr;
    accessContext = nullptr;
    managerScheduled = false;
    deviceList.clear();
}

std::string SimulatedHidPlatform::getDeniedNode (int32_t vendorId, int32_t productId)
{
    const juce::ScopedLock sl (lock);

    // Returns the first match in the order of plugging, or an empty name if no present device of
    // this kind is denied.
    for (auto* device : devices)
        if (device->present && device->denied && device->description.vendorId == vendorId
            && device->description.productId == productId)
            return nodeName (device->id);

    return {};
}

std::vector<HidDeniedNode> SimulatedHidPlatform::getDeniedNodes (int32_t vendorId, int32_t productId)
{
    const juce::ScopedLock sl (lock);
    std::vector<HidDeniedNode> found;

    // Same test as above, but every match is returned along with the reason from its description.
    for (auto* device : devices)
        if (device->present && device->denied && device->description.vendorId == vendorId
            && device->description.productId == productId)
            found.push_back ({ nodeName (device->id), device->description.denial });

    return found;
}

void SimulatedHidPlatform::registerAccessCallback (HidAccessCallback callback, void* context)
{
    const juce::ScopedLock sl (lock);
    accessCallback = callback;
    accessContext = callback != nullptr ? context : nullptr;
}
