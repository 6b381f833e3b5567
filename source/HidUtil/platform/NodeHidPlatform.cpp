#include "HidUtil/platform/NodeHidPlatform.h"
#include <cstring>

namespace
{
    constexpr int inputReportType = 0;
} // namespace

//==============================================================================
NodeHidPlatform::Device::Device (const HidNodeInfo& info)
    : path (info.path)
    , vendorId (info.vendorId)
    , productId (info.productId)
    , releaseNumber (info.releaseNumber)
{
}

NodeHidPlatform::Device::~Device()
{
    // A running reader holds a reference, so none can be left here.
    jassert (reader == nullptr);
}

void NodeHidPlatform::Device::deliverInput (const HidInputQueue::Report& report)
{
    if (! isPresent || ! scheduled || reportCallback == nullptr || buffer == nullptr)
        return;

    const auto n = report.length;
    std::memcpy (
        buffer, report.data, (size_t) juce::jlimit (0L, juce::jmin (bufferSize, (long) HidInputQueue::slotBytes), n));
    reportCallback (reportContext, 0, this, inputReportType, 0, buffer, n);
}

//==============================================================================
NodeHidPlatform::NodeHidPlatform (bool pathsIgnoreCase)
    : denied (pathsIgnoreCase)
    , ignoreCase (pathsIgnoreCase)
{
    self = this;
    denied.onRetry = [this] { retryDenied(); };
}

NodeHidPlatform::~NodeHidPlatform() = default;

bool NodeHidPlatform::samePath (const juce::String& a, const juce::String& b) const
{
    return ignoreCase ? a.equalsIgnoreCase (b) : a == b;
}

NodeHidPlatform::Device* NodeHidPlatform::findPresent (const juce::String& path) const
{
    for (auto* device : present)
        if (samePath (device->path, path))
            return device;

    return nullptr;
}

NodeHidPlatform::Device* NodeHidPlatform::toDevice (HidDeviceRef ref) const
{
    // Only references this platform handed out are ever passed in.
    return static_cast<Device*> (ref);
}

void NodeHidPlatform::addPresent (const DevicePtr& device)
{
    const juce::ScopedLock sl (devicesLock);
    devices.add (device);
    present.add (device.get());
}

void NodeHidPlatform::setDeviceList (const juce::Array<Device*>& listed)
{
    deviceList.clear();

    for (auto* device : listed)
        deviceList.add (device);
}

//==============================================================================
HidDeviceRef NodeHidPlatform::getFirstDevice() { return deviceList.isEmpty() ? nullptr : deviceList.getFirst().get(); }

HidDeviceRef NodeHidPlatform::getNextDevice (HidDeviceRef ref)
{
    const auto index = deviceList.indexOf (toDevice (ref));
    return index >= 0 ? deviceList[index + 1].get() : nullptr;
}

void NodeHidPlatform::releaseDeviceList()
{
    deviceList.clear();
    prune();
}

int32_t NodeHidPlatform::getVendorId (HidDeviceRef ref) { return toDevice (ref)->vendorId; }
int32_t NodeHidPlatform::getProductId (HidDeviceRef ref) { return toDevice (ref)->productId; }
int32_t NodeHidPlatform::getVersionNumber (HidDeviceRef ref) { return toDevice (ref)->releaseNumber; }

std::string NodeHidPlatform::getNodeName (HidDeviceRef ref) { return toDevice (ref)->path.toStdString(); }

bool NodeHidPlatform::sameNode (const std::string& a, const std::string& b)
{
    return samePath (juce::String (a), juce::String (b));
}

void NodeHidPlatform::buildPresentList()
{
    // The devices of the last list that are still present, in its order, then
    // those announced since; none is opened anew.
    juce::Array<Device*> listed;

    for (auto* device : deviceList)
        if (present.contains (device))
            listed.add (device);

    for (auto* device : present)
        listed.addIfNotAlreadyThere (device);

    setDeviceList (listed);
    prune();
}

//==============================================================================
void NodeHidPlatform::registerDeviceMatchingCallback (HidMatchingCallback callback, void* context)
{
    matchingCallback = callback;
    matchingContext = callback != nullptr ? context : nullptr;
}

void NodeHidPlatform::scheduleManager()
{
    openManager();
    managerScheduled = true;
}

void NodeHidPlatform::registerRemovalCallback (HidDeviceRef ref, HidRemovalCallback callback, void* context)
{
    toDevice (ref)->setRemoval (callback, context);
    prune();
}

void NodeHidPlatform::registerInputReportCallback (HidDeviceRef ref,
                                                   uint8_t* buffer,
                                                   long size,
                                                   HidReportCallback callback,
                                                   void* context)
{
    toDevice (ref)->setInput (buffer, size, callback, context);
    prune();
}

void NodeHidPlatform::scheduleDevice (HidDeviceRef ref)
{
    auto* device = toDevice (ref);

    if (device->scheduled)
        return;

    device->scheduled = true;

    if (! device->isPresent)
        return;

    // The reader gets a handle of its own, so that it never shares a
    // handle's state with a write on the transfer thread.
    if (! startReader (*device))
    {
        // A device we cannot read from is deaf: treat it as gone.
        juce::MessageManager::callAsync (
            [platformRef = self, d = DevicePtr (device)]
            {
                if (auto* platform = platformRef.get())
                    platform->handleLoss (*d);
            });
    }
}

void NodeHidPlatform::stopReader (Device& device)
{
    // Stopped and joined before its handle closes; a wake-up still on its way
    // finds no reader with its tag.
    device.reader.reset();
}

void NodeHidPlatform::unscheduleDevice (HidDeviceRef ref)
{
    auto* device = toDevice (ref);

    device->scheduled = false;
    stopReader (*device); // reports still queued go with it
    prune();
}

int NodeHidPlatform::setReport (HidDeviceRef ref, int reportType, uint32_t reportID, const uint8_t* data, long length)
{
    if (data == nullptr || length <= 0 || reportType != outputReportType)
        return -1;

    DevicePtr device;

    {
        // The reference is only compared until it is known to be one of ours:
        // a removal on the message thread may be letting it go right now.
        const juce::ScopedLock sl (devicesLock);

        for (auto* candidate : devices)
            if (static_cast<HidPlatformDevice*> (candidate) == ref)
                device = candidate;
    }

    if (device == nullptr)
        return -1;

    // Taken before the write: the platform may be gone by the time a write
    // the system held comes back.
    const auto platformRef = self;
    const auto result = device->write (reportID, data, length);

    if (result == Device::Written::gone || result == Device::Written::doubtful)
    {
        // The node says the device has gone, or may have; the system may say
        // so later or never.
        juce::MessageManager::callAsync (
            [platformRef, device, gone = result == Device::Written::gone]
            {
                if (auto* platform = platformRef.get())
                {
                    if (gone)
                        platform->handleLoss (*device);
                    else if (platform->present.contains (device.get()))
                        platform->checkPresence (*device);
                }
            });
    }

    return result == Device::Written::whole ? 0 : -1;
}

//==============================================================================
void NodeHidPlatform::announce (Device& device)
{
    if (matchingCallback != nullptr && managerScheduled)
        matchingCallback (matchingContext, 0, this, &device);
}

void NodeHidPlatform::handleLoss (Device& lost)
{
    DevicePtr device (&lost);

    if (! present.contains (device.get()))
        return;

    present.removeFirstMatchingValue (device.get());
    device->isPresent = false;
    device->closeHandle();

    if (device->removalCallback != nullptr && device->scheduled)
        device->removalCallback (device->removalContext, 0, device.get());

    prune();
}

void NodeHidPlatform::handleReaderEvent (Device& device, uintptr_t tag)
{
    DevicePtr keep (&device);
    auto sameReader = [&] { return device.reader != nullptr && device.reader->tag == tag; };

    if (! sameReader())
        return;

    auto& queue = device.reader->queue;
    queue.clearSignal();

    // A report's callback may let the device go, which ends this reader.
    HidInputQueue::Report report;

    while (sameReader() && queue.pop (report))
        device.deliverInput (report);

    // The reads ended: the device has gone, whether or not the system says so.
    if (sameReader() && queue.hasEnded())
        handleLoss (device);
}

//==============================================================================
std::string NodeHidPlatform::getDeniedNode (int32_t vendorId, int32_t productId)
{
    return denied.find (vendorId, productId);
}

std::vector<HidDeniedNode> NodeHidPlatform::getDeniedNodes (int32_t vendorId, int32_t productId)
{
    return denied.findAll (vendorId, productId);
}

void NodeHidPlatform::registerAccessCallback (HidAccessCallback callback, void* context)
{
    denied.setCallback (callback, context);
}

void NodeHidPlatform::releaseDevices()
{
    denied.clear();
    matchingCallback = nullptr;
    matchingContext = nullptr;
    managerScheduled = false;

    juce::ReferenceCountedArray<Device> released;

    {
        const juce::ScopedLock sl (devicesLock);
        released.swapWith (devices);
    }

    // Readers stop before whatever wakes the message thread for them goes.
    for (auto* device : released)
    {
        stopReader (*device);
        device->scheduled = false;
        device->removalCallback = nullptr;
        device->reportCallback = nullptr;
        device->isPresent = false;
        device->closeHandle();
    }

    present.clear();
    deviceList.clear();
}

void NodeHidPlatform::prune()
{
    const juce::ScopedLock sl (devicesLock);

    for (int i = devices.size(); --i >= 0;)
    {
        auto* device = devices.getUnchecked (i).get();

        if (! device->isPresent && ! device->hasRegistration() && ! deviceList.contains (device))
            devices.remove (i);
    }
}
