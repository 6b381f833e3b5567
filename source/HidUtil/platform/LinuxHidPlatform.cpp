#include "LinuxHidPlatform.h"
#include "HidInputQueue.h"
#include "HidapiNodeSource.h"
#include "ProductFacts.h"
#include <libudev.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace
{
    // hidraw hands over whole reports; 4096 bytes is the largest HID report.
    constexpr size_t maxInputReport = 4096 + 1;

    // How long the reader waits for a report before it looks for a stop
    // request; this only bounds how long unscheduleDevice waits, never the
    // delivery of a report.
    constexpr int readerWakeMs = 50;
    constexpr int readerStopMs = 1000;

    constexpr int arrivalRetryMs = 50;
    constexpr juce::uint32 arrivalRetryLimitMs = 1000;

    // A node we may not open is tried again this often: an ACL can be given
    // to it without any event.
    constexpr int deniedRetryMs = 1000;

    // A full queue means the message thread is busy; the kernel keeps
    // further reports meanwhile.
    constexpr int queueFullWaitMs = 2;

    constexpr int inputReportType = 0;

    // Output reports up to this size are written from the stack.
    constexpr size_t smallReport = 64;
} // namespace

//==============================================================================
class LinuxHidPlatform::Device final : public HidPlatformDevice, public juce::ReferenceCountedObject
{
public:
    Device (const HidNodeInfo& info, std::unique_ptr<HidNode> writeNode, Location where)
        : path (info.path)
        , vendorId (info.vendorId)
        , productId (info.productId)
        , releaseNumber (info.releaseNumber)
        , location (std::move (where))
        , node (std::move (writeNode))
    {
    }

    ~Device() override
    {
        // A running reader holds a reference, so none can be left here.
        jassert (reader == nullptr);
        closeHandle();
    }

    /** Any thread. Returns 0 when the whole report was written, -1 when
        not, and -ENODEV when the device has gone. */
    int write (uint32_t reportID, const uint8_t* data, long length)
    {
        std::shared_ptr<HidNode> target;

        {
            const juce::ScopedLock sl (nodeLock);
            target = node;
        }

        if (target == nullptr)
            return -1;

        // hidapi wants the report id in front; for unnumbered reports that is
        // a 0 the kernel strips before the report goes out. The mixer's
        // reports fit on the stack, so that a write allocates nothing.
        const auto size = (size_t) length + (reportID == 0 ? 1 : 0);
        uint8_t small[smallReport + 1];
        std::vector<uint8_t> large;
        auto* out = small;

        if (size > sizeof (small))
        {
            large.resize (size);
            out = large.data();
        }

        if (reportID == 0)
            out[0] = 0;

        std::memcpy (out + size - (size_t) length, data, (size_t) length);

        // Without the lock: the kernel may hold a write for seconds, and a
        // removal on the message thread must not wait for it. A node closed
        // meanwhile closes once this write is back.
        const auto written = target->write (out, size);

        if (written == -ENODEV)
            return -ENODEV;

        // A report written in part is not the report: the write failed.
        return written == (long) size ? 0 : -1;
    }

    /** The device has gone or the manager is closed: no write reaches it any
        more. Never waits for a write under way. */
    void closeHandle()
    {
        std::shared_ptr<HidNode> closing;

        {
            const juce::ScopedLock sl (nodeLock);
            closing.swap (node);
        }
    }

    bool hasRegistration() const noexcept
    {
        return removalCallback != nullptr || reportCallback != nullptr || scheduled;
    }

    void deliverInput (const HidInputQueue::Report& report)
    {
        if (! isPresent || ! scheduled || reportCallback == nullptr || buffer == nullptr)
            return;

        const auto n = report.length;
        std::memcpy (buffer,
                     report.data,
                     (size_t) juce::jlimit (0L, juce::jmin (bufferSize, (long) HidInputQueue::slotBytes), n));
        reportCallback (reportContext, 0, this, inputReportType, 0, buffer, n);
    }

    const juce::String path;
    const int32_t vendorId, productId, releaseNumber;
    const Location location;

    // Message thread only.
    bool isPresent = true;
    bool scheduled = false;
    HidRemovalCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    HidReportCallback reportCallback = nullptr;
    void* reportContext = nullptr;
    uint8_t* buffer = nullptr;
    long bufferSize = 0;
    std::unique_ptr<Reader> reader;
    // Changes with every reader, so that a delivery notices its reader went.
    juce::uint32 readerGeneration = 0;

private:
    juce::CriticalSection nodeLock;
    std::shared_ptr<HidNode> node;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Device)
};

//==============================================================================
/** Reads one device's input reports on its own handle and queues them for
    the message thread, in order, without allocating. A read error or the end
    of the node's data ends it and is reported as the device's loss. */
class LinuxHidPlatform::Reader final : private juce::Thread
{
public:
    explicit Reader (std::unique_ptr<HidNode> readNode)
        : juce::Thread ("HidReader")
        , node (std::move (readNode))
    {
        startThread();
    }

    ~Reader() override
    {
        // Before the node closes. A read gives up every readerWakeMs, so the
        // limit is never reached.
        stopThread (readerStopMs);
    }

    HidInputQueue queue;

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            const auto n = node->read (data.data(), data.size(), readerWakeMs);

            if (n < 0)
            {
                queue.markEnded();
                return;
            }

            if (n == 0)
                continue;

            while (! queue.push (data.data(), n))
            {
                if (threadShouldExit())
                    return;

                wait (queueFullWaitMs);
            }
        }
    }

    const std::unique_ptr<HidNode> node;
    std::vector<uint8_t> data = std::vector<uint8_t> (maxInputReport);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Reader)
};

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (LinuxHidPlatform)

LinuxHidPlatform::LinuxHidPlatform()
    : LinuxHidPlatform (std::make_unique<HidapiNodeSource>())
{
}

LinuxHidPlatform::LinuxHidPlatform (std::unique_ptr<HidNodeSource> source)
    : nodes (std::move (source))
{
    self = this;
}

LinuxHidPlatform::~LinuxHidPlatform()
{
    releaseManager();
    clearSingletonInstance();
}

//==============================================================================
LinuxHidPlatform::Location LinuxHidPlatform::usbLocation (int busNumber,
                                                          const juce::String& devpath,
                                                          int interfaceNumber)
{
    Location location { 0, busNumber };

    for (auto& port : juce::StringArray::fromTokens (devpath, ".", {}))
        location.push_back (port.getIntValue());

    // Ports count from 1: a device sorts before those behind a hub on its port.
    location.push_back (0);
    location.push_back (interfaceNumber);
    return location;
}

LinuxHidPlatform::Location LinuxHidPlatform::nodeLocation (const juce::String& path)
{
    const auto digits = path.substring (path.trimCharactersAtEnd ("0123456789").length());
    return { 1, digits.isEmpty() ? INT_MAX : digits.getIntValue() };
}

LinuxHidPlatform::Location LinuxHidPlatform::locationOf (const juce::String& path) const
{
    if (udevContext == nullptr)
        return nodeLocation (path);

    const auto sysname = path.fromLastOccurrenceOf ("/", false, false);
    auto* node = udev_device_new_from_subsystem_sysname (udevContext, "hidraw", sysname.toRawUTF8());

    if (node == nullptr)
        return nodeLocation (path);

    auto location = nodeLocation (path);

    // Parents belong to the child and go with it.
    if (auto* usbDevice = udev_device_get_parent_with_subsystem_devtype (node, "usb", "usb_device"))
    {
        const auto* busnum = udev_device_get_sysattr_value (usbDevice, "busnum");
        const auto* devpath = udev_device_get_sysattr_value (usbDevice, "devpath");
        int interfaceNumber = 0;

        if (auto* usbInterface = udev_device_get_parent_with_subsystem_devtype (node, "usb", "usb_interface"))
            if (const auto* number = udev_device_get_sysattr_value (usbInterface, "bInterfaceNumber"))
                interfaceNumber = juce::String (number).getHexValue32();

        if (busnum != nullptr && devpath != nullptr)
            location = usbLocation (juce::String (busnum).getIntValue(), devpath, interfaceNumber);
    }

    udev_device_unref (node);
    return location;
}

//==============================================================================
bool LinuxHidPlatform::openManager()
{
    if (managerOpen)
        return true;

    udevContext = udev_new();

    // The monitor starts before the first enumeration, so that no device falls
    // between the two; a device seen by both is recognised by its node.
    if (udevContext != nullptr)
    {
        monitor = udev_monitor_new_from_netlink (udevContext, "udev");

        if (monitor != nullptr
            && (udev_monitor_filter_add_match_subsystem_devtype (monitor, "hidraw", nullptr) < 0
                || udev_monitor_enable_receiving (monitor) < 0))
        {
            udev_monitor_unref (monitor);
            monitor = nullptr;
        }

        if (monitor != nullptr)
        {
            monitorFd = udev_monitor_get_fd (monitor);
            juce::LinuxEventLoop::registerFdCallback (monitorFd, [this] (int) { handleMonitorEvent(); });
        }
    }

    managerOpen = true;
    return true;
}

void LinuxHidPlatform::releaseManager()
{
    if (! managerOpen)
        return;

    stopTimer();
    pendingArrivals.clear();
    deniedNodes.clear();
    accessCallback = nullptr;
    accessContext = nullptr;

    if (monitor != nullptr)
    {
        juce::LinuxEventLoop::unregisterFdCallback (monitorFd);
        udev_monitor_unref (monitor);
        monitor = nullptr;
        monitorFd = -1;
    }

    if (udevContext != nullptr)
    {
        udev_unref (udevContext);
        udevContext = nullptr;
    }

    matchingCallback = nullptr;
    matchingContext = nullptr;
    managerScheduled = false;

    juce::ReferenceCountedArray<Device> released;

    {
        const juce::ScopedLock sl (devicesLock);
        released.swapWith (devices);
    }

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
    released.clear();

    nodes->release();
    managerOpen = false;
}

//==============================================================================
LinuxHidPlatform::Access LinuxHidPlatform::openDevice (const HidNodeInfo& info, DevicePtr& opened)
{
    // Only the mixer's nodes are ever opened.
    if (info.path.empty() || ! isMixer (info.vendorId, info.productId))
        return Access::absent;

    if (auto node = nodes->open (info.path))
    {
        opened = new Device (info, std::move (node), locationOf (info.path));
        return Access::opened;
    }

    // hidapi keeps no errno; ask the node itself why.
    if (::access (info.path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return Access::denied;

    return Access::absent;
}

LinuxHidPlatform::Access LinuxHidPlatform::openDevice (const juce::String& path, DevicePtr& opened, bool recordDenial)
{
    auto result = Access::absent;
    int32_t vendorId = 0, productId = 0;

    // Enumerating reads sysfs only; no node is opened to learn its ids.
    for (auto& info : nodes->enumerate ((uint16_t) ProductFacts::usbVendorId))
    {
        if (path == juce::String (info.path))
        {
            vendorId = info.vendorId;
            productId = info.productId;
            result = openDevice (info, opened);
            break;
        }
    }

    if (result != Access::denied)
        forgetDenied (path);
    else if (recordDenial)
        noteDenied (path, vendorId, productId);

    return result;
}

LinuxHidPlatform::Device* LinuxHidPlatform::findPresent (const juce::String& path) const
{
    for (auto* device : present)
        if (device->path == path)
            return device;

    return nullptr;
}

LinuxHidPlatform::Device* LinuxHidPlatform::toDevice (HidDeviceRef ref) const
{
    // Only references this platform handed out are ever passed in.
    return static_cast<Device*> (ref);
}

void LinuxHidPlatform::buildDeviceList()
{
    openManager();

    juce::StringArray paths;

    for (auto& info : nodes->enumerate ((uint16_t) ProductFacts::usbVendorId))
    {
        const juce::String path (info.path);

        if (path.isEmpty() || paths.contains (path) || ! isMixer (info.vendorId, info.productId))
            continue;

        paths.add (path);

        if (findPresent (path) != nullptr)
            continue;

        DevicePtr device;
        const auto access = openDevice (info, device);

        if (access == Access::opened)
        {
            forgetDenied (path);
            const juce::ScopedLock sl (devicesLock);
            devices.add (device);
            present.add (device.get());
        }
        else if (access == Access::denied)
        {
            noteDenied (path, info.vendorId, info.productId);
        }
    }

    // Devices that went while nobody listened.
    for (auto* device : juce::Array<Device*> (present))
        if (! paths.contains (device->path))
            handleRemoval (device->path);

    for (auto& denied : std::vector<DeniedNode> (deniedNodes))
        if (! paths.contains (denied.path))
            forgetDenied (denied.path);

    deviceList.clear();

    for (auto* device : present)
        deviceList.add (device);

    std::stable_sort (deviceList.begin(),
                      deviceList.end(),
                      [] (const Device* a, const Device* b) { return a->location < b->location; });
}

HidDeviceRef LinuxHidPlatform::getFirstDevice() { return deviceList.isEmpty() ? nullptr : deviceList.getFirst().get(); }

HidDeviceRef LinuxHidPlatform::getNextDevice (HidDeviceRef ref)
{
    const auto index = deviceList.indexOf (toDevice (ref));
    return index >= 0 ? deviceList[index + 1].get() : nullptr;
}

void LinuxHidPlatform::releaseDeviceList()
{
    deviceList.clear();
    prune();
}

int32_t LinuxHidPlatform::getVendorId (HidDeviceRef ref) { return toDevice (ref)->vendorId; }
int32_t LinuxHidPlatform::getProductId (HidDeviceRef ref) { return toDevice (ref)->productId; }
int32_t LinuxHidPlatform::getVersionNumber (HidDeviceRef ref) { return toDevice (ref)->releaseNumber; }

std::string LinuxHidPlatform::getNodeName (HidDeviceRef ref) { return toDevice (ref)->path.toStdString(); }

//==============================================================================
void LinuxHidPlatform::registerDeviceMatchingCallback (HidMatchingCallback callback, void* context)
{
    matchingCallback = callback;
    matchingContext = callback != nullptr ? context : nullptr;
}

void LinuxHidPlatform::scheduleManager()
{
    openManager();
    managerScheduled = true;
}

void LinuxHidPlatform::registerRemovalCallback (HidDeviceRef ref, HidRemovalCallback callback, void* context)
{
    auto* device = toDevice (ref);
    device->removalCallback = callback;
    device->removalContext = callback != nullptr ? context : nullptr;
    prune();
}

void LinuxHidPlatform::registerInputReportCallback (HidDeviceRef ref,
                                                    uint8_t* buffer,
                                                    long size,
                                                    HidReportCallback callback,
                                                    void* context)
{
    auto* device = toDevice (ref);

    device->reportCallback = callback;
    device->reportContext = callback != nullptr ? context : nullptr;
    device->buffer = callback != nullptr ? buffer : nullptr;
    device->bufferSize = callback != nullptr ? size : 0;
    prune();
}

void LinuxHidPlatform::scheduleDevice (HidDeviceRef ref)
{
    auto* device = toDevice (ref);

    if (device->scheduled)
        return;

    device->scheduled = true;

    if (! device->isPresent)
        return;

    // The reader gets a handle of its own, so that it never shares hidapi's
    // per-handle state with a write on the transfer thread.
    if (auto readNode = nodes->open (device->path.toStdString()))
    {
        device->reader = std::make_unique<Reader> (std::move (readNode));
        const auto generation = ++device->readerGeneration;

        juce::LinuxEventLoop::registerFdCallback (device->reader->queue.getFd(),
                                                  [this, d = DevicePtr (device), generation] (int)
                                                  { handleReaderEvent (*d, generation); });
    }
    else
    {
        // A device we cannot read from is deaf: treat it as gone.
        juce::MessageManager::callAsync (
            [ref = juce::WeakReference<LinuxHidPlatform> (this), d = DevicePtr (device)]
            {
                if (auto* self = ref.get())
                    self->handleLoss (*d);
            });
    }
}

void LinuxHidPlatform::stopReader (Device& device)
{
    if (device.reader == nullptr)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (device.reader->queue.getFd());
    ++device.readerGeneration;
    device.reader.reset(); // stopped and joined before its handle closes
}

void LinuxHidPlatform::unscheduleDevice (HidDeviceRef ref)
{
    auto* device = toDevice (ref);

    device->scheduled = false;
    stopReader (*device); // reports still queued go with it
    prune();
}

int LinuxHidPlatform::setReport (HidDeviceRef ref, int reportType, uint32_t reportID, const uint8_t* data, long length)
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
    // the kernel held comes back.
    const auto platformRef = self;
    const auto result = device->write (reportID, data, length);

    if (result == -ENODEV)
    {
        // The node says the device has gone; udev may say so later or never.
        juce::MessageManager::callAsync (
            [platformRef, device]
            {
                if (auto* platform = platformRef.get())
                    platform->handleLoss (*device);
            });
        return -1;
    }

    return result;
}

//==============================================================================
void LinuxHidPlatform::handleMonitorEvent()
{
    // One event per call: the loop calls again while more are waiting, and a
    // callback in between may close the monitor.
    if (monitor == nullptr)
        return;

    auto* event = udev_monitor_receive_device (monitor);

    if (event == nullptr)
        return;

    const juce::String action (udev_device_get_action (event));
    const juce::String node (udev_device_get_devnode (event));
    udev_device_unref (event);

    if (node.isEmpty())
        return;

    // "change" comes when a rule gives a present node new permissions.
    if (action == "add" || action == "change")
        handleArrival (node);
    else if (action == "remove")
        handleRemoval (node);
}

void LinuxHidPlatform::handleArrival (const juce::String& path)
{
    if (findPresent (path) != nullptr)
        return;

    // A node already known as denied stays so until it can be opened.
    const bool wasDenied = isDenied (path);
    DevicePtr device;
    const auto access = openDevice (path, device, wasDenied);

    if (access == Access::opened)
    {
        addPresent (device);
        announce (*device);
        return;
    }

    // A node that just appeared may be given to us a moment later by udev;
    // until then it is not reported as denied.
    if (access == Access::denied && ! wasDenied)
    {
        pendingArrivals.erase (std::remove_if (pendingArrivals.begin(),
                                               pendingArrivals.end(),
                                               [&] (const PendingArrival& p) { return p.path == path; }),
                               pendingArrivals.end());
        pendingArrivals.push_back ({ path, juce::Time::getMillisecondCounter() + arrivalRetryLimitMs });
    }

    updateTimer();
}

void LinuxHidPlatform::addPresent (const DevicePtr& device)
{
    const juce::ScopedLock sl (devicesLock);
    devices.add (device);
    present.add (device.get());
}

void LinuxHidPlatform::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    std::vector<PendingArrival> due;
    due.swap (pendingArrivals);

    for (auto& pending : due)
    {
        // An announcement may have closed the manager meanwhile.
        if (! managerOpen)
            return;

        if (findPresent (pending.path) != nullptr)
            continue;

        DevicePtr device;
        const auto access =
            now < pending.deadline ? openDevice (pending.path, device, false) : openDevice (pending.path, device);

        if (access == Access::opened)
        {
            addPresent (device);
            announce (*device);
        }
        else if (access == Access::denied && now < pending.deadline)
        {
            pendingArrivals.push_back (pending);
        }
    }

    if (managerOpen && now >= nextDeniedRetry)
    {
        nextDeniedRetry = now + deniedRetryMs;

        for (auto& denied : std::vector<DeniedNode> (deniedNodes))
        {
            if (! managerOpen)
                return;

            DevicePtr device;

            if (findPresent (denied.path) == nullptr && openDevice (denied.path, device) == Access::opened)
            {
                addPresent (device);
                announce (*device);
            }
        }
    }

    if (managerOpen)
        updateTimer();
}

void LinuxHidPlatform::updateTimer()
{
    if (! pendingArrivals.empty())
        startTimer (arrivalRetryMs);
    else if (! deniedNodes.empty())
        startTimer (deniedRetryMs);
    else
        stopTimer();
}

void LinuxHidPlatform::announce (Device& device)
{
    if (matchingCallback != nullptr && managerScheduled)
        matchingCallback (matchingContext, 0, this, &device);
}

void LinuxHidPlatform::handleRemoval (const juce::String& path)
{
    pendingArrivals.erase (std::remove_if (pendingArrivals.begin(),
                                           pendingArrivals.end(),
                                           [&] (const PendingArrival& p) { return p.path == path; }),
                           pendingArrivals.end());
    forgetDenied (path);

    if (auto* device = findPresent (path))
        handleLoss (*device);

    updateTimer();
}

void LinuxHidPlatform::handleLoss (Device& lost)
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

void LinuxHidPlatform::handleReaderEvent (Device& device, juce::uint32 generation)
{
    DevicePtr keep (&device);

    if (device.reader == nullptr || device.readerGeneration != generation)
        return;

    auto& queue = device.reader->queue;
    queue.clearSignal();

    // A report's callback may let the device go, which ends this reader.
    HidInputQueue::Report report;

    while (device.readerGeneration == generation && queue.pop (report))
        device.deliverInput (report);

    // The node's data ended: the device has gone, whether or not udev says so.
    if (device.readerGeneration == generation && queue.hasEnded())
        handleLoss (device);
}

//==============================================================================
bool LinuxHidPlatform::isDenied (const juce::String& path) const
{
    return std::any_of (deniedNodes.begin(), deniedNodes.end(), [&] (const DeniedNode& d) { return d.path == path; });
}

void LinuxHidPlatform::noteDenied (const juce::String& path, int32_t vendorId, int32_t productId)
{
    if (isDenied (path))
        return;

    deniedNodes.push_back ({ path, vendorId, productId });
    std::fprintf (
        stderr,
        "The mixer is at %s, but this user may not open it.\n"
        "Install the udev rule %s (in packaging/ beside the sources):\n"
        "  sudo install -m 644 %s /etc/udev/rules.d/ && sudo udevadm control --reload-rules\n"
        "then unplug the mixer and plug it in again (or give this user access: sudo setfacl -m u:$USER:rw %s).\n",
        path.toRawUTF8(),
        ProductFacts::udevRuleName,
        ProductFacts::udevRuleName,
        path.toRawUTF8());
    updateTimer();
    notifyAccess();
}

void LinuxHidPlatform::forgetDenied (const juce::String& path, bool notify)
{
    const auto before = deniedNodes.size();
    deniedNodes.erase (
        std::remove_if (deniedNodes.begin(), deniedNodes.end(), [&] (const DeniedNode& d) { return d.path == path; }),
        deniedNodes.end());

    if (deniedNodes.size() != before && notify)
        notifyAccess();
}

void LinuxHidPlatform::notifyAccess()
{
    if (accessCallback != nullptr)
        accessCallback (accessContext);
}

std::string LinuxHidPlatform::getDeniedNode (int32_t vendorId, int32_t productId)
{
    for (auto& denied : deniedNodes)
        if (denied.vendorId == vendorId && denied.productId == productId)
            return denied.path.toStdString();

    return {};
}

void LinuxHidPlatform::registerAccessCallback (HidAccessCallback callback, void* context)
{
    accessCallback = callback;
    accessContext = callback != nullptr ? context : nullptr;
}

void LinuxHidPlatform::prune()
{
    const juce::ScopedLock sl (devicesLock);

    for (int i = devices.size(); --i >= 0;)
    {
        auto* device = devices.getUnchecked (i).get();

        if (! device->isPresent && ! device->hasRegistration() && ! deviceList.contains (device))
            devices.remove (i);
    }
}
