/*
 * Keeps the set of mixer nodes this user can open in step with udev events and fresh enumerations,
 * each held as a device ready for writing. openManager() sets up the monitor; its events, the
 * retry timer and retryDenied() lead to the openDevice() that takes a path, which enumerates and
 * passes the match to the one that takes a HidNodeInfo. An opened device goes to addPresent() and
 * then announce(). A refused new node waits in pendingArrivals and moves to denied when its time
 * is up. Reading uses a second handle per device, opened by startReader().
 */
#include "HidUtil/native/linux/HidPlatformLinux.h"
#include "HidUtil/native/linux/HidapiNodeSourceLinux.h"
#include "HidUtil/UpdateProtocol.h"
#include "ProductFacts.h"
#include <libudev.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace
{
    // A refused new node is tried about every 50 ms for 1000 ms, some 20 times, before it is
    // reported as denied.
    constexpr int arrivalRetryMs = 50;
    constexpr juce::uint32 arrivalRetryLimitMs = 1000;

    // Output reports up to this size are written from the stack.
    constexpr size_t smallReport = UpdateProtocol::reportSize;
} // namespace

//==============================================================================
class LinuxHidPlatform::LinuxDevice final : public Device
{
public:
    LinuxDevice (const HidNodeInfo& info, std::unique_ptr<HidNode> writeNode, Location where)
        : Device (info)
        , location (std::move (where))
        , node (std::move (writeNode))
    {
    }

    Written write (uint32_t reportID, const uint8_t* data, long length) override
    {
        const auto target = node.get();

        if (target == nullptr)
            return Written::failed;

        // hidapi wants the report id in front; for unnumbered reports that is
        // a 0 the kernel strips before the report goes out. The mixer's
        // reports fit on the stack, so that a write allocates nothing.
        const auto size = (size_t) length + (reportID == 0 ? 1 : 0);
        // One byte more than smallReport, for the 0 in front: an unnumbered report of smallReport
        // bytes just fits, and anything longer goes to the vector.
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

        // The offset is 1 for an unnumbered report and 0 otherwise: 64 bytes with reportID 0 land
        // at out[1] to out[64], while a numbered report brings its own id and starts at out[0].
        std::memcpy (out + size - (size_t) length, data, (size_t) length);

        // Without the lock: the kernel may hold a write for seconds, and a
        // removal on the message thread must not wait for it.
        const auto written = target->write (out, size);

        if (written == -ENODEV)
            return Written::gone;

        // A report written in part is not the report: the write failed.
        return written == (long) size ? Written::whole : Written::failed;
    }

    void closeHandle() override { node.close(); }

    // Fixed when the device is opened; buildDeviceList() sorts by it.
    const Location location;

private:
    WriteHandle<HidNode> node;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinuxDevice)
};

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (LinuxHidPlatform)

LinuxHidPlatform::LinuxHidPlatform()
    : LinuxHidPlatform (std::make_unique<HidapiNodeSource>())
{
}

LinuxHidPlatform::LinuxHidPlatform (std::unique_ptr<HidNodeSource> source)
    : NodeHidPlatform (false)
    , nodes (std::move (source))
{
}

LinuxHidPlatform::~LinuxHidPlatform()
{
    // Has to run while nodes still exists and before this object goes, since the monitor's
    // callback holds a plain this.
    releaseManager();
    clearSingletonInstance();
}

//==============================================================================
LinuxHidPlatform::Location LinuxHidPlatform::usbLocation (int busNumber,
                                                          const juce::String& devpath,
                                                          int interfaceNumber)
{
    // The 0 in front sorts USB devices before those of nodeLocation(), which start with 1. Bus 1,
    // devpath "2.4", interface 0 gives { 0, 1, 2, 4, 0, 0 }; a device right on port 2 gives { 0,
    // 1, 2, 0, 0 } and comes first.
    Location location { 0, busNumber };

    for (auto& port : juce::StringArray::fromTokens (devpath, ".", {}))
        location.push_back (port.getIntValue());

    // Ports count from 1: a device sorts before those behind a hub on its port.
    location.push_back (0);
    // Comes last, so that it decides only between interfaces at the same port.
    location.push_back (interfaceNumber);
    return location;
}

LinuxHidPlatform::Location LinuxHidPlatform::nodeLocation (const juce::String& path)
{
    // Cuts off what is left after trimming the digits: "/dev/hidraw3" trims to 11 characters,
    // which leaves "3" and gives { 1, 3 }. As numbers, 9 sorts before 10; a path without digits
    // sorts last.
    const auto digits = path.substring (path.trimCharactersAtEnd ("0123456789").length());
    return { 1, digits.isEmpty() ? INT_MAX : digits.getIntValue() };
}

LinuxHidPlatform::Location LinuxHidPlatform::locationOf (const juce::String& path) const
{
    if (udevContext == nullptr)
        return nodeLocation (path);

    const auto sysname = path.fromLastOccurrenceOf ("/", false, false);
    // This reference is ours and is given back by the unref at the end, so nothing between the two
    // may return early.
    auto* node = udev_device_new_from_subsystem_sysname (udevContext, "hidraw", sysname.toRawUTF8());

    if (node == nullptr)
        return nodeLocation (path);

    // Stays the answer unless a USB parent with both busnum and devpath is found.
    auto location = nodeLocation (path);

    // Parents belong to the child and go with it.
    if (auto* usbDevice = udev_device_get_parent_with_subsystem_devtype (node, "usb", "usb_device"))
    {
        const auto* busnum = udev_device_get_sysattr_value (usbDevice, "busnum");
        const auto* devpath = udev_device_get_sysattr_value (usbDevice, "devpath");
        int interfaceNumber = 0;

        // sysfs gives the interface number in hexadecimal, so "0a" is 10; without one it stays 0.
        if (auto* usbInterface = udev_device_get_parent_with_subsystem_devtype (node, "usb", "usb_interface"))
            if (const auto* number = udev_device_get_sysattr_value (usbInterface, "bInterfaceNumber"))
                interfaceNumber = juce::String (number).getHexValue32();

        if (busnum != nullptr && devpath != nullptr)
            location = usbLocation (juce::String (busnum).getIntValue(), devpath, interfaceNumber);
    }

    // Only now, as busnum and devpath point into memory that the udev devices own.
    udev_device_unref (node);
    return location;
}

bool LinuxHidPlatform::isMixerNode (const HidNodeInfo& info)
{
    return isMixer (info.vendorId, info.productId) && speaksProtocol (info.inputReportSize, info.outputReportSize);
}

//==============================================================================
void LinuxHidPlatform::openManager()
{
    // buildDeviceList() calls this each time, so a second call must not register another monitor.
    if (managerOpen)
        return;

    udevContext = udev_new();

    // The monitor starts before the first enumeration, so that no device falls
    // between the two; a device seen by both is recognised by its node.
    if (udevContext != nullptr)
    {
        // The "udev" source sends an event after the daemon has run its rules; "kernel" would send
        // it before they could set the node's permissions.
        monitor = udev_monitor_new_from_netlink (udevContext, "udev");

        if (monitor != nullptr
            && (udev_monitor_filter_add_match_subsystem_devtype (monitor, "hidraw", nullptr) < 0
                || udev_monitor_enable_receiving (monitor) < 0))
        {
            // A monitor that is only half set up is dropped. The service goes on without events,
            // and buildDeviceList() still finds devices by enumerating.
            udev_monitor_unref (monitor);
            monitor = nullptr;
        }

        if (monitor != nullptr)
        {
            monitorFd = udev_monitor_get_fd (monitor);
            juce::LinuxEventLoop::registerFdCallback (monitorFd, [this] (int) { handleMonitorEvent(); });
        }
    }

    // Set even when udev or the monitor failed, since enumeration works without them.
    managerOpen = true;
}

void LinuxHidPlatform::releaseManager()
{
    // Makes a repeated call harmless, such as the destructor's after an earlier release.
    if (! managerOpen)
        return;

    stopTimer();
    pendingArrivals.clear();

    if (monitor != nullptr)
    {
        // The callback goes before the monitor: the last unref closes the socket, and the loop
        // must not go on watching a closed descriptor.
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

    // Devices are let go before the source is released, because hidapi is shut down there.
    releaseDevices();
    nodes->release();
    // timerCallback() and retryDenied() test this on each round, so a release from within an
    // announcement ends their loops.
    managerOpen = false;
}

//==============================================================================
LinuxHidPlatform::Access LinuxHidPlatform::openDevice (const HidNodeInfo& info, DevicePtr& opened)
{
    // Only the mixer's nodes are ever opened: of a device with several
    // interfaces, the one whose reports are the protocol's.
    if (info.path.empty() || ! isMixerNode (info))
        return Access::absent;

    if (auto node = nodes->open (info.path))
    {
        opened = new LinuxDevice (info, std::move (node), locationOf (info.path));
        return Access::opened;
    }

    // hidapi keeps no errno; ask the node itself why.
    if (::access (info.path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return Access::denied;

    // Covers every other failure too, such as a node that went between enumeration and opening.
    return Access::absent;
}

// Enumerates afresh because the ids and report sizes that decide whether a node is the mixer's
// cannot be told from a path. A path that is not listed counts as absent.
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

    // Opened or absent both end an earlier denial. With recordDenial false a refusal leaves no
    // trace here, and the caller decides what to do about it.
    if (result != Access::denied)
        denied.forget (path);
    else if (recordDenial)
        noteDenied (path, vendorId, productId);

    return result;
}

// Brings the present devices in line with one enumeration: new nodes are opened, known ones keep
// their handles, missing ones are removed, and the rest is listed in bus order.
void LinuxHidPlatform::buildDeviceList()
{
    openManager();

    juce::StringArray paths;

    for (auto& info : nodes->enumerate ((uint16_t) ProductFacts::usbVendorId))
    {
        const juce::String path (info.path);

        if (path.isEmpty() || paths.contains (path) || ! isMixerNode (info))
            continue;

        // Added before the opening is tried, so that a refused node also counts as still there
        // when denied is trimmed below.
        paths.add (path);

        if (findPresent (path) != nullptr)
            continue;

        DevicePtr device;
        const auto access = openDevice (info, device);

        if (access == Access::opened)
        {
            denied.forget (path);
            addPresent (device);
        }
        else if (access == Access::denied)
        {
            noteDenied (path, info.vendorId, info.productId);
        }
    }

    // Devices that went while nobody listened.
    for (auto* device : juce::Array<Device*> (getPresent()))
        if (! paths.contains (device->path))
            handleRemoval (device->path);

    denied.forgetAllBut (paths);

    // Sorts a copy, leaving the order of the present devices alone. The casts rely on addPresent()
    // being given only LinuxDevice objects in this class.
    auto listed = getPresent();
    std::stable_sort (
        listed.begin(),
        listed.end(),
        [] (const Device* a, const Device* b)
        { return static_cast<const LinuxDevice*> (a)->location < static_cast<const LinuxDevice*> (b)->location; });
    setDeviceList (listed);
}

bool LinuxHidPlatform::startReader (Device& device)
{
    // A handle of the reader's own, separate from the one write() uses. When it cannot be opened,
    // device.reader is left as it was.
    auto readNode = nodes->open (device.path.toStdString());

    if (readNode == nullptr)
        return false;

    device.reader = std::make_unique<HidReportReader> (std::move (readNode), nextReaderTag());
    // The callback's DevicePtr refers to the device for as long as the callback is registered, so
    // each started reader needs stopReader() to let go of it.
    juce::LinuxEventLoop::registerFdCallback (device.reader->queue.getFd(),
                                              [this, d = DevicePtr (&device), tag = device.reader->tag] (int)
                                              { handleReaderEvent (*d, tag); });
    return true;
}

void LinuxHidPlatform::stopReader (Device& device)
{
    if (device.reader == nullptr)
        return;

    // Unregistered first, while the queue that owns the descriptor still exists.
    juce::LinuxEventLoop::unregisterFdCallback (device.reader->queue.getFd());
    NodeHidPlatform::stopReader (device);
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

    // Both strings are copied before the unref, which frees the event they point into.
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
    // Reached when enumeration already opened the node, or when "change" comes for one that is
    // open.
    if (findPresent (path) != nullptr)
        return;

    // A node already known as denied stays so until it can be opened.
    const bool wasDenied = denied.contains (path);
    // Passed on as recordDenial: a first refusal is not noted yet but gets the retry period below,
    // while a known one is noted at once.
    DevicePtr device;
    const auto access = openDevice (path, device, wasDenied);

    if (access == Access::opened)
    {
        addPresent (device);
        announce (*device);
        // An entry still waiting for this path needs no clean-up here; the next tick finds the
        // device present and drops it.
        return;
    }

    // A node that just appeared may be given to us a moment later by udev;
    // until then it is not reported as denied.
    if (access == Access::denied && ! wasDenied)
    {
        // Keeps one entry per path, so a further event for a waiting node starts its time anew:
        // refused at 5000 and again at 5400, it has until 6400.
        pendingArrivals.erase (std::remove_if (pendingArrivals.begin(),
                                               pendingArrivals.end(),
                                               [&] (const PendingArrival& p) { return p.path == path; }),
                               pendingArrivals.end());
        pendingArrivals.push_back ({ path, juce::Time::getMillisecondCounter() + arrivalRetryLimitMs });
    }

    updateTimer();
}

void LinuxHidPlatform::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    std::vector<PendingArrival> due;
    // Emptied before the loop, so that entries put back, or added by an announcement, do not
    // disturb the iteration.
    due.swap (pendingArrivals);

    for (auto& pending : due)
    {
        // An announcement may have closed the manager meanwhile.
        if (! managerOpen)
            return;

        if (findPresent (pending.path) != nullptr)
            continue;

        DevicePtr device;
        // Tries before the deadline are silent; the first one at or after it uses the default
        // recordDenial and reports a refusal. With a deadline of 6000, a tick at 5960 stays quiet
        // and one at 6010 reports.
        const auto access =
            now < pending.deadline ? openDevice (pending.path, device, false) : openDevice (pending.path, device);

        if (access == Access::opened)
        {
            addPresent (device);
            announce (*device);
        }
        else if (access == Access::denied && now < pending.deadline)
        {
            // Goes back with its old deadline, so retrying does not extend the wait.
            pendingArrivals.push_back (pending);
        }
    }

    // A closed manager has stopped the timer already, and it must stay stopped.
    if (managerOpen)
        updateTimer();
}

void LinuxHidPlatform::retryDenied()
{
    for (auto& path : denied.getPaths())
    {
        // An announcement may have closed the manager meanwhile.
        if (! managerOpen)
            return;

        DevicePtr device;

        // openDevice() itself takes an opened or vanished path off denied, and a node refused
        // again stays on it.
        if (findPresent (path) == nullptr && openDevice (path, device) == Access::opened)
        {
            addPresent (device);
            announce (*device);
        }
    }
}

void LinuxHidPlatform::updateTimer()
{
    // Starting a running timer begins its interval again, so an arrival can put off the next try
    // for the others by up to 50 ms.
    if (! pendingArrivals.empty())
        startTimer (arrivalRetryMs);
    else
        stopTimer();
}

void LinuxHidPlatform::handleRemoval (const juce::String& path)
{
    // Without this the timer would go on trying a node that has gone.
    pendingArrivals.erase (std::remove_if (pendingArrivals.begin(),
                                           pendingArrivals.end(),
                                           [&] (const PendingArrival& p) { return p.path == path; }),
                           pendingArrivals.end());
    denied.forget (path);

    // Nothing is found for a node that was refused or not the mixer's; then only the waiting
    // entries needed clearing.
    if (auto* device = findPresent (path))
        handleLoss (*device);

    updateTimer();
}

//==============================================================================
void LinuxHidPlatform::noteDenied (const juce::String& path, int32_t vendorId, int32_t productId)
{
    // Retries end up here again and again; a path that add() does not take as new prints nothing
    // and notifies nobody.
    if (! denied.add (path, vendorId, productId))
        return;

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
    denied.notify();
}
