#include "WindowsHidPlatform.h"
#include "HidInputQueue.h"
#include "WindowsSetupApiNodes.h"
#include <winerror.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
    // hid.dll hands over whole reports; 4096 bytes is the largest HID report.
    constexpr size_t maxInputReport = 4096 + 1;

    // How long the reader waits for a report before it looks for a stop
    // request; this only bounds how long unscheduleDevice waits, never the
    // delivery of a report.
    constexpr int readerWakeMs = 50;
    constexpr int readerStopMs = 1000;

    // A node we may not open is tried again this often: the program that
    // holds it may let it go without any notification.
    constexpr int deniedRetryMs = 1000;

    // A full queue means the message thread is busy; the driver keeps
    // further reports meanwhile.
    constexpr int queueFullWaitMs = 2;

    constexpr int inputReportType = 0;

    // The errors that say the device itself has gone, not just this write.
    bool meansGone (long error)
    {
        return error == -(long) ERROR_DEVICE_NOT_CONNECTED || error == -(long) ERROR_HANDLE_EOF
               || error == -(long) ERROR_DEV_NOT_EXIST;
    }
} // namespace

//==============================================================================
class WindowsHidPlatform::Device final : public HidPlatformDevice, public juce::ReferenceCountedObject
{
public:
    Device (const HidNodeInfo& info, std::unique_ptr<WindowsHidNode> writeNode)
        : path (info.path)
        , vendorId (info.vendorId)
        , productId (info.productId)
        , releaseNumber (info.releaseNumber)
        , node (std::move (writeNode))
    {
    }

    ~Device() override
    {
        // A running reader holds a reference, so none can be left here.
        jassert (reader == nullptr);
        closeHandle();
    }

    enum class Written
    {
        whole,
        failed,
        gone
    };

    /** Any thread. */
    Written write (uint32_t reportID, const uint8_t* data, long length)
    {
        std::shared_ptr<WindowsHidNode> target;

        {
            const juce::ScopedLock sl (nodeLock);
            target = node;
        }

        if (target == nullptr)
            return Written::failed;

        // Windows takes only reports of the device's own length, report id
        // first; a shorter report is padded with zeros, a longer one is not
        // the device's report at all.
        const auto reportLength = target->getOutputReportLength();

        if (reportLength < 2 || (size_t) length + 1 > reportLength)
            return Written::failed;

        std::vector<uint8_t> report (reportLength, 0);
        report[0] = (uint8_t) reportID;
        std::memcpy (report.data() + 1, data, (size_t) length);

        // Without the lock: a removal on the message thread must not wait
        // for the write. A node closed meanwhile closes once this is back.
        const auto written = target->write (report.data(), report.size(), writeLimitMs);

        if (meansGone (written))
            return Written::gone;

        // A report written in part is not the report: the write failed.
        return written == (long) report.size() ? Written::whole : Written::failed;
    }

    /** The device has gone or the manager is closed: no write reaches it any
        more. Never waits for a write under way. */
    void closeHandle()
    {
        std::shared_ptr<WindowsHidNode> closing;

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

private:
    juce::CriticalSection nodeLock;
    std::shared_ptr<WindowsHidNode> node;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Device)
};

//==============================================================================
/** Reads one device's input reports on its own handle and queues them for
    the message thread, in order, without allocating. A failed read ends it
    and is reported as the device's loss. */
class WindowsHidPlatform::Reader final : private juce::Thread
{
public:
    Reader (std::unique_ptr<WindowsHidNode> readNode, WindowsHidNodeSource& source, uintptr_t readerTag)
        : juce::Thread ("HidReader")
        , tag (readerTag)
        , nodes (source)
        , node (std::move (readNode))
    {
        queue.setWakeUp (
            [] (void* context) noexcept
            {
                auto& r = *static_cast<Reader*> (context);
                r.nodes.post (r.tag);
            },
            this);
        startThread();
    }

    ~Reader() override
    {
        // Before the node closes. A read gives up every readerWakeMs, so the
        // limit is never reached.
        stopThread (readerStopMs);
    }

    const uintptr_t tag;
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

    WindowsHidNodeSource& nodes;
    const std::unique_ptr<WindowsHidNode> node;
    std::vector<uint8_t> data = std::vector<uint8_t> (maxInputReport);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Reader)
};

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (WindowsHidPlatform)

WindowsHidPlatform::WindowsHidPlatform()
    : WindowsHidPlatform (std::make_unique<WindowsSetupApiNodes>())
{
}

WindowsHidPlatform::WindowsHidPlatform (std::unique_ptr<WindowsHidNodeSource> source)
    : nodes (std::move (source))
{
    self = this;
}

WindowsHidPlatform::~WindowsHidPlatform()
{
    releaseManager();
    clearSingletonInstance();
}

juce::String WindowsHidPlatform::describeOpenError (uint32_t error)
{
    switch (error)
    {
        case ERROR_ACCESS_DENIED:
            return "access is denied";
        case ERROR_SHARING_VIOLATION:
            return "another program holds it";
        default:
            return "error " + juce::String (error);
    }
}

//==============================================================================
void WindowsHidPlatform::openManager()
{
    if (managerOpen)
        return;

    managerOpen = true;
    nodes->watch (this);
}

void WindowsHidPlatform::releaseManager()
{
    stopTimer();

    if (! managerOpen && devices.isEmpty())
        return;

    matchingCallback = nullptr;
    matchingContext = nullptr;
    managerScheduled = false;

    juce::ReferenceCountedArray<Device> released;

    {
        const juce::ScopedLock sl (devicesLock);
        released.swapWith (devices);
    }

    // Readers stop before the window their wake-ups go to.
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
    deniedNodes.clear();

    nodes->watch (nullptr);
    managerOpen = false;
}

//==============================================================================
WindowsHidPlatform::Access WindowsHidPlatform::openDevice (const HidNodeInfo& info, DevicePtr& opened)
{
    // Only the mixer's nodes are ever opened.
    if (info.path.empty() || ! isMixer (info.vendorId, info.productId))
        return Access::absent;

    uint32_t error = 0;

    if (auto node = nodes->open (info.path, error))
    {
        forgetDenied (info.path);
        opened = new Device (info, std::move (node));
        return Access::opened;
    }

    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
    {
        noteDenied (info.path, info.vendorId, info.productId, error);
        return Access::denied;
    }

    forgetDenied (info.path);
    return Access::absent;
}

WindowsHidPlatform::Device* WindowsHidPlatform::findPresent (const juce::String& path) const
{
    // Windows' device paths are the same in any case.
    for (auto* device : present)
        if (device->path.equalsIgnoreCase (path))
            return device;

    return nullptr;
}

WindowsHidPlatform::Device* WindowsHidPlatform::toDevice (HidDeviceRef ref) const
{
    // Only references this platform handed out are ever passed in.
    return static_cast<Device*> (ref);
}

void WindowsHidPlatform::addPresent (const DevicePtr& device)
{
    const juce::ScopedLock sl (devicesLock);
    devices.add (device);
    present.add (device.get());
}

void WindowsHidPlatform::scan (bool announceArrivals)
{
    const auto infos = nodes->enumerate();
    juce::StringArray paths;

    for (auto& info : infos)
        if (! info.path.empty() && isMixer (info.vendorId, info.productId))
            paths.addIfNotAlreadyThere (info.path, true);

    // Devices that went: before any arrival, so that one that came back
    // under the same path is a new device.
    for (auto* device : juce::Array<Device*> (present))
        if (! paths.contains (device->path, true))
            handleLoss (*device);

    for (auto& denied : std::vector<DeniedNode> (deniedNodes))
        if (! paths.contains (denied.path, true))
            forgetDenied (denied.path);

    juce::StringArray seen;

    for (auto& info : infos)
    {
        // An announcement may have closed the manager meanwhile.
        if (! managerOpen)
            return;

        const juce::String path (info.path);

        if (! paths.contains (path, true) || seen.contains (path, true) || findPresent (path) != nullptr)
            continue;

        seen.add (path);
        DevicePtr device;

        if (openDevice (info, device) == Access::opened)
        {
            addPresent (device);

            if (announceArrivals)
                announce (*device);
        }
    }

    if (managerOpen && ! deniedNodes.empty())
        startTimer (deniedRetryMs);
    else
        stopTimer();
}

void WindowsHidPlatform::buildDeviceList()
{
    openManager();
    scan (false);

    // The order SetupAPI lists the devices in, which follows their
    // position on the bus.
    deviceList.clear();

    for (auto& info : nodes->enumerate())
        if (auto* device = findPresent (info.path))
            if (! deviceList.contains (device))
                deviceList.add (device);
}

HidDeviceRef WindowsHidPlatform::getFirstDevice()
{
    return deviceList.isEmpty() ? nullptr : deviceList.getFirst().get();
}

HidDeviceRef WindowsHidPlatform::getNextDevice (HidDeviceRef ref)
{
    const auto index = deviceList.indexOf (toDevice (ref));
    return index >= 0 ? deviceList[index + 1].get() : nullptr;
}

void WindowsHidPlatform::releaseDeviceList()
{
    deviceList.clear();
    prune();
}

int32_t WindowsHidPlatform::getVendorId (HidDeviceRef ref) { return toDevice (ref)->vendorId; }
int32_t WindowsHidPlatform::getProductId (HidDeviceRef ref) { return toDevice (ref)->productId; }
int32_t WindowsHidPlatform::getVersionNumber (HidDeviceRef ref) { return toDevice (ref)->releaseNumber; }

std::string WindowsHidPlatform::getNodeName (HidDeviceRef ref) { return toDevice (ref)->path.toStdString(); }

//==============================================================================
void WindowsHidPlatform::registerDeviceMatchingCallback (HidMatchingCallback callback, void* context)
{
    matchingCallback = callback;
    matchingContext = callback != nullptr ? context : nullptr;
}

void WindowsHidPlatform::scheduleManager()
{
    openManager();
    managerScheduled = true;
}

void WindowsHidPlatform::registerRemovalCallback (HidDeviceRef ref, HidRemovalCallback callback, void* context)
{
    auto* device = toDevice (ref);
    device->removalCallback = callback;
    device->removalContext = callback != nullptr ? context : nullptr;
    prune();
}

void WindowsHidPlatform::registerInputReportCallback (HidDeviceRef ref,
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

void WindowsHidPlatform::scheduleDevice (HidDeviceRef ref)
{
    auto* device = toDevice (ref);

    if (device->scheduled)
        return;

    device->scheduled = true;

    if (! device->isPresent)
        return;

    // The reader gets a handle of its own, so that its overlapped read never
    // shares a handle's state with a write on the transfer thread.
    uint32_t error = 0;

    if (auto readNode = nodes->open (device->path.toStdString(), error))
    {
        device->reader = std::make_unique<Reader> (std::move (readNode), *nodes, ++lastReaderTag);
    }
    else
    {
        // A device we cannot read from is deaf: treat it as gone.
        juce::MessageManager::callAsync (
            [ref = juce::WeakReference<WindowsHidPlatform> (this), d = DevicePtr (device)]
            {
                if (auto* platform = ref.get())
                    platform->handleLoss (*d);
            });
    }
}

void WindowsHidPlatform::stopReader (Device& device)
{
    // Stopped and joined before its handle closes; a wake-up still on its way
    // finds no reader with its tag.
    device.reader.reset();
}

void WindowsHidPlatform::unscheduleDevice (HidDeviceRef ref)
{
    auto* device = toDevice (ref);

    device->scheduled = false;
    stopReader (*device); // reports still queued go with it
    prune();
}

int WindowsHidPlatform::setReport (HidDeviceRef ref,
                                   int reportType,
                                   uint32_t reportID,
                                   const uint8_t* data,
                                   long length)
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

    // Taken before the write: the platform may be gone when it comes back.
    const auto platformRef = self;
    const auto result = device->write (reportID, data, length);

    if (result == Device::Written::gone)
    {
        // The handle says the device has gone; a notification may say so
        // later or never.
        juce::MessageManager::callAsync (
            [platformRef, device]
            {
                if (auto* platform = platformRef.get())
                    platform->handleLoss (*device);
            });
    }

    return result == Device::Written::whole ? 0 : -1;
}

//==============================================================================
void WindowsHidPlatform::nodesChanged()
{
    if (managerOpen)
        scan (true);
}

void WindowsHidPlatform::woken (uintptr_t tag)
{
    for (auto* device : juce::Array<Device*> (present))
        if (device->reader != nullptr && device->reader->tag == tag)
            return handleReaderEvent (*device, tag);
}

void WindowsHidPlatform::timerCallback()
{
    if (! managerOpen || deniedNodes.empty())
    {
        stopTimer();
        return;
    }

    scan (true);
}

void WindowsHidPlatform::announce (Device& device)
{
    if (matchingCallback != nullptr && managerScheduled)
        matchingCallback (matchingContext, 0, this, &device);
}

void WindowsHidPlatform::handleLoss (Device& lost)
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

void WindowsHidPlatform::handleReaderEvent (Device& device, uintptr_t tag)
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

    // The handle's reads failed: the device has gone, whether or not a
    // notification says so.
    if (sameReader() && queue.hasEnded())
        handleLoss (device);
}

//==============================================================================
bool WindowsHidPlatform::isDenied (const juce::String& path) const
{
    return std::any_of (
        deniedNodes.begin(), deniedNodes.end(), [&] (const DeniedNode& d) { return d.path.equalsIgnoreCase (path); });
}

void WindowsHidPlatform::noteDenied (const juce::String& path, int32_t vendorId, int32_t productId, uint32_t error)
{
    if (isDenied (path))
        return;

    deniedNodes.push_back ({ path, vendorId, productId });
    std::fprintf (stderr,
                  "The mixer is at %s, but it cannot be opened: %s.\n"
                  "Close any other program that uses the mixer; it is tried again every second.\n",
                  path.toRawUTF8(),
                  describeOpenError (error).toRawUTF8());
    std::fflush (stderr);
    notifyAccess();
}

void WindowsHidPlatform::forgetDenied (const juce::String& path)
{
    const auto before = deniedNodes.size();
    deniedNodes.erase (std::remove_if (deniedNodes.begin(),
                                       deniedNodes.end(),
                                       [&] (const DeniedNode& d) { return d.path.equalsIgnoreCase (path); }),
                       deniedNodes.end());

    if (deniedNodes.size() != before)
        notifyAccess();
}

void WindowsHidPlatform::notifyAccess()
{
    if (accessCallback != nullptr)
        accessCallback (accessContext);
}

std::string WindowsHidPlatform::getDeniedNode (int32_t vendorId, int32_t productId)
{
    for (auto& denied : deniedNodes)
        if (denied.vendorId == vendorId && denied.productId == productId)
            return denied.path.toStdString();

    return {};
}

void WindowsHidPlatform::registerAccessCallback (HidAccessCallback callback, void* context)
{
    accessCallback = callback;
    accessContext = callback != nullptr ? context : nullptr;
}

void WindowsHidPlatform::prune()
{
    const juce::ScopedLock sl (devicesLock);

    for (int i = devices.size(); --i >= 0;)
    {
        auto* device = devices.getUnchecked (i).get();

        if (! device->isPresent && ! device->hasRegistration() && ! deviceList.contains (device))
            devices.remove (i);
    }
}
