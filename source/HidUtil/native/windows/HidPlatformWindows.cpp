#include "HidUtil/native/windows/HidPlatformWindows.h"
#include "HidUtil/native/windows/SetupApiNodesWindows.h"
#include <winerror.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
    // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack.
    constexpr long errorNoSuchDevice = 433;

    // What a write fails with once the device has gone: these say so.
    bool meansGone (long error)
    {
        return error == -(long) ERROR_DEVICE_NOT_CONNECTED || error == -errorNoSuchDevice
               || error == -(long) ERROR_HANDLE_EOF || error == -(long) ERROR_DEV_NOT_EXIST;
    }

    // These may as well come from a device that is still there (a stalled
    // report; under Wine a handle whose device is being deleted fails with
    // access denied): the system is asked.
    bool mayMeanGone (long error) { return error == -(long) ERROR_GEN_FAILURE || error == -(long) ERROR_ACCESS_DENIED; }

    // The handle the tool writes through, held while it has the mixer: no
    // other program may open the mixer for writing meanwhile, so that
    // nothing comes between the reports of an update; one that already has
    // it open for writing keeps the tool out. Reading stays open to others.
    constexpr uint32_t holdAccess = WindowsHidNodeSource::writeAccess | WindowsHidNodeSource::shareRead;
    // The reader's own handle, beside the held one.
    constexpr uint32_t readerAccess =
        WindowsHidNodeSource::readAccess | WindowsHidNodeSource::shareRead | WindowsHidNodeSource::shareWrite;

    // Windows keeps 32 input reports per handle unless told otherwise, and
    // drops the oldest beyond them; replies wait there while the message
    // thread is busy and the reader's queue is full. 512 is its most.
    constexpr int inputBuffers = 512;

    // A mixer that fails to open for a passing reason (it is still being
    // set up) is tried again this often, for this long.
    constexpr int openRetryMs = 250;
    constexpr juce::uint32 openRetryLimitMs = 5000;
} // namespace

//==============================================================================
class WindowsHidPlatform::WindowsDevice final : public Device
{
public:
    WindowsDevice (const HidNodeInfo& info, std::unique_ptr<WindowsHidNode> writeNode)
        : Device (info)
        , node (std::move (writeNode))
    {
    }

    Written write (uint32_t reportID, const uint8_t* data, long length) override
    {
        const auto target = node.get();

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
        // for the write.
        const auto written = target->write (report.data(), report.size(), writeLimitMs);

        if (meansGone (written))
            return Written::gone;

        if (mayMeanGone (written))
            return Written::doubtful;

        // A report written in part is not the report: the write failed.
        return written == (long) report.size() ? Written::whole : Written::failed;
    }

    void closeHandle() override { node.close(); }

private:
    WriteHandle<WindowsHidNode> node;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsDevice)
};

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (WindowsHidPlatform)

WindowsHidPlatform::WindowsHidPlatform()
    : WindowsHidPlatform (std::make_unique<WindowsSetupApiNodes>())
{
}

// Windows' device paths are the same in any case.
WindowsHidPlatform::WindowsHidPlatform (std::unique_ptr<WindowsHidNodeSource> source)
    : NodeHidPlatform (true)
    , nodes (std::move (source))
{
}

WindowsHidPlatform::~WindowsHidPlatform()
{
    stopTimer();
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
    if (! managerOpen)
        return;

    stopTimer();
    unopened.clear();

    // Readers stop before the window their wake-ups go to.
    releaseDevices();
    nodes->watch (nullptr);
    managerOpen = false;
}

//==============================================================================
WindowsHidPlatform::Access WindowsHidPlatform::openDevice (const HidNodeInfo& info, DevicePtr& opened)
{
    // Only the mixer's own nodes are ever opened: of a device with several
    // collections, the one that speaks the protocol.
    if (info.path.empty() || ! isMixerNode (info))
        return Access::absent;

    const juce::String path (info.path);
    uint32_t error = 0;

    if (auto node = nodes->open (info.path, holdAccess, error))
    {
        forgetUnopened (path);
        denied.forget (path);
        opened = new WindowsDevice (info, std::move (node));
        return Access::opened;
    }

    // A device on its way out refuses an opening as one that another program
    // holds does: only one that is still there is denied.
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && nodes->isPresent (info.path))
    {
        forgetUnopened (path);
        noteDenied (path, info.vendorId, info.productId, error);
        return Access::denied;
    }

    denied.forget (path);

    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        forgetUnopened (path);
    else
        noteUnopened (path);

    return Access::absent;
}

bool WindowsHidPlatform::isMixerNode (const HidNodeInfo& info)
{
    return isMixer (info.vendorId, info.productId) && speaksProtocol (info.inputReportSize, info.outputReportSize);
}

void WindowsHidPlatform::noteUnopened (const juce::String& path)
{
    for (auto& u : unopened)
        if (u.path.equalsIgnoreCase (path))
            return;

    unopened.push_back ({ path, juce::Time::getMillisecondCounter() + openRetryLimitMs });

    if (! isTimerRunning())
        startTimer (openRetryMs);
}

void WindowsHidPlatform::forgetUnopened (const juce::String& path)
{
    unopened.erase (std::remove_if (unopened.begin(),
                                    unopened.end(),
                                    [&] (const Unopened& u) { return u.path.equalsIgnoreCase (path); }),
                    unopened.end());
}

void WindowsHidPlatform::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    unopened.erase (
        std::remove_if (unopened.begin(), unopened.end(), [&] (const Unopened& u) { return now >= u.until; }),
        unopened.end());

    if (unopened.empty())
        stopTimer();
    else if (managerOpen)
        scan (true);
}

void WindowsHidPlatform::checkPresence (Device& device)
{
    if (! nodes->isPresent (device.path.toStdString()))
        handleLoss (device);
}

void WindowsHidPlatform::scan (bool announceArrivals)
{
    const auto infos = nodes->enumerate();
    juce::StringArray paths;

    for (auto& info : infos)
        if (! info.path.empty() && isMixerNode (info))
            paths.addIfNotAlreadyThere (info.path, true);

    // Devices that went: before any arrival, so that one that came back
    // under the same path is a new device.
    for (auto* device : juce::Array<Device*> (getPresent()))
        if (! paths.contains (device->path, true))
            handleLoss (*device);

    denied.forgetAllBut (paths);

    for (auto& u : std::vector<Unopened> (unopened))
        if (! paths.contains (u.path, true))
            forgetUnopened (u.path);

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
}

void WindowsHidPlatform::buildDeviceList()
{
    openManager();
    scan (false);

    // The order SetupAPI lists the devices in, which follows their
    // position on the bus.
    juce::Array<Device*> listed;

    for (auto& info : nodes->enumerate())
        if (auto* device = findPresent (info.path))
            listed.addIfNotAlreadyThere (device);

    setDeviceList (listed);
}

bool WindowsHidPlatform::startReader (Device& device)
{
    uint32_t error = 0;
    auto readNode = nodes->open (device.path.toStdString(), readerAccess, error);

    if (readNode == nullptr)
        return false;

    // So that no reply is dropped while the message thread is busy.
    readNode->setInputBuffers (inputBuffers);

    // Its wake-up is a message to the nodes' window.
    device.reader = std::make_unique<HidReportReader> (
        std::move (readNode),
        nextReaderTag(),
        [] (void* source, uintptr_t tag) noexcept { static_cast<WindowsHidNodeSource*> (source)->post (tag); },
        nodes.get());
    return true;
}

//==============================================================================
void WindowsHidPlatform::nodesChanged()
{
    if (managerOpen)
        scan (true);
}

void WindowsHidPlatform::woken (uintptr_t tag)
{
    for (auto* device : juce::Array<Device*> (getPresent()))
        if (device->reader != nullptr && device->reader->tag == tag)
            return handleReaderEvent (*device, tag);
}

void WindowsHidPlatform::retryDenied()
{
    if (managerOpen)
        scan (true);
}

//==============================================================================
void WindowsHidPlatform::noteDenied (const juce::String& path, int32_t vendorId, int32_t productId, uint32_t error)
{
    const auto why = error == ERROR_SHARING_VIOLATION ? HidDenial::heldElsewhere : HidDenial::accessRefused;

    if (! denied.add (path, vendorId, productId, why))
        return;

    std::fprintf (stderr,
                  "The mixer is at %s, but it cannot be opened: %s.\n"
                  "Close any other program that uses the mixer; it is tried again every second.\n",
                  path.toRawUTF8(),
                  describeOpenError (error).toRawUTF8());
    std::fflush (stderr);
    denied.notify();
}
