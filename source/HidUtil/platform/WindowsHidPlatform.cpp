#include "WindowsHidPlatform.h"
#include "WindowsSetupApiNodes.h"
#include <winerror.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
    // The errors that say the device itself has gone, not just this write.
    bool meansGone (long error)
    {
        return error == -(long) ERROR_DEVICE_NOT_CONNECTED || error == -(long) ERROR_HANDLE_EOF
               || error == -(long) ERROR_DEV_NOT_EXIST;
    }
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

    // Readers stop before the window their wake-ups go to.
    releaseDevices();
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
        denied.forget (info.path);
        opened = new WindowsDevice (info, std::move (node));
        return Access::opened;
    }

    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
    {
        noteDenied (info.path, info.vendorId, info.productId, error);
        return Access::denied;
    }

    denied.forget (info.path);
    return Access::absent;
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
    for (auto* device : juce::Array<Device*> (getPresent()))
        if (! paths.contains (device->path, true))
            handleLoss (*device);

    denied.forgetAllBut (paths);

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
    auto readNode = nodes->open (device.path.toStdString(), error);

    if (readNode == nullptr)
        return false;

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
