/*
 * Implements in-memory HID devices so that a backend's reads and writes run without hardware. A
 * test keeps a shared Device and open() wraps the same Device in a handle, so both sides meet in
 * its input queue, its list of written reports and its flags. Each Device has its own lock for
 * these queues, while the source's lock guards the device list. Changes and wake-ups are posted
 * with callAsync and look up the listener in the shared Watch when they run, so they arrive only
 * while messages are being dispatched.
 */
#include "StandInHidNodes.h"
#include <HidUtil/HidUtil.h>
#include <juce_events/juce_events.h>
#include <windows.h>
#include <chrono>

namespace
{
    // Shares ownership of the device, so a handle still open after remove() keeps a valid object
    // and gets errors from it.
    class Handle final : public WindowsHidNode
    {
    public:
        explicit Handle (std::shared_ptr<StandInHidNodes::Device> d)
            : device (std::move (d))
        {
        }

        // Returns the report's size, 0 when the timeout passes without a report, or a negated
        // Windows error code, such as -1167 for ERROR_DEVICE_NOT_CONNECTED. An unplugged device
        // wins over a set readError, and both win over reports still queued.
        long read (uint8_t* data, size_t size, int timeoutMs) override
        {
            std::unique_lock<std::mutex> l (device->lock);
            // The condition is tested before the first wait, so a report queued earlier is
            // returned at once. Storing readError notifies nobody: a read already waiting sees it
            // at the next notification or at the timeout.
            device->changed.wait_for (
                l,
                std::chrono::milliseconds (timeoutMs),
                [this] { return ! device->pluggedIn || device->readError != 0 || ! device->input.empty(); });

            if (! device->pluggedIn)
                return -(long) ERROR_DEVICE_NOT_CONNECTED;

            if (const auto error = device->readError.load(); error != 0)
                return -(long) error;

            if (device->input.empty())
                return 0;

            const auto report = std::move (device->input.front());
            device->input.pop_front();
            std::memcpy (data, report.data(), std::min (size, report.size()));
            return (long) report.size();
        }

        long write (const uint8_t* data, size_t size, int) override
        {
            const std::lock_guard<std::mutex> l (device->lock);

            if (! device->pluggedIn)
                return -(long) ERROR_DEVICE_NOT_CONNECTED;

            // Taking the value and resetting it in one step limits it to a single write. An
            // unplugged device returns before this, leaving the value for later.
            const auto forced = device->nextWrite.exchange (0);

            // A forced error comes before the length check and records nothing; -5 is returned as
            // -5.
            if (forced < 0)
                return forced;

            if (size != device->outputReportLength)
                return -(long) ERROR_INVALID_PARAMETER;

            // With a 65-byte report, a forced 10 records and returns 10 bytes, and a forced 100 is
            // capped at 65.
            const auto length = forced > 0 ? std::min ((size_t) forced, size) : size;
            device->written.emplace_back (data, data + length);
            return (long) length;
        }

        size_t getOutputReportLength() const override { return device->outputReportLength; }

    private:
        const std::shared_ptr<StandInHidNodes::Device> device;
    };
} // namespace

//==============================================================================
void StandInHidNodes::Device::sendReport (const uint8_t* data, size_t size)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        input.emplace_back (data, data + size);
    }

    changed.notify_all();
}

std::vector<std::vector<uint8_t>> StandInHidNodes::Device::takeWritten()
{
    const std::lock_guard<std::mutex> l (lock);
    std::vector<std::vector<uint8_t>> taken;
    // The swap leaves the device's list empty, so each report is handed out once.
    taken.swap (written);
    return taken;
}

void StandInHidNodes::Device::unplug()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        pluggedIn = false;
    }

    changed.notify_all();
}

//==============================================================================
StandInHidNodes::StandInHidNodes() = default;

// Messages still queued hold the Watch themselves; with the listener cleared they do nothing when
// they run.
StandInHidNodes::~StandInHidNodes() { watch (nullptr); }

std::shared_ptr<StandInHidNodes::Device> StandInHidNodes::add (const std::string& path,
                                                               int32_t releaseNumber,
                                                               int32_t productId,
                                                               int32_t vendorId,
                                                               size_t outputReportLength)
{
    auto device = std::make_shared<Device>();
    // A negative id selects the mixer's own, so 0 is taken as a real id.
    device->info = { path,
                     vendorId < 0 ? HidVendorId : vendorId,
                     productId < 0 ? ProductFacts::usbProductId : productId,
                     releaseNumber };
    device->outputReportLength = outputReportLength;

    const std::lock_guard<std::mutex> l (lock);
    devices.push_back (device);
    return device;
}

void StandInHidNodes::remove (const std::shared_ptr<Device>& device)
{
    // Unplugging comes first so that open handles fail and a waiting read wakes. It releases the
    // device's lock before the list's lock is taken.
    device->unplug();
    const std::lock_guard<std::mutex> l (lock);
    devices.erase (std::remove (devices.begin(), devices.end(), device), devices.end());
}

void StandInHidNodes::notifyChange()
{
    // The message captures the Watch and not this, so it may run after the source is destroyed.
    juce::MessageManager::callAsync (
        [w = watching]
        {
            if (auto* listener = w->listener)
                listener->nodesChanged();
        });
}

std::vector<HidNodeInfo> StandInHidNodes::enumerate()
{
    const std::lock_guard<std::mutex> l (lock);
    std::vector<HidNodeInfo> infos;

    // Only the mixer's attributes are read, as the real source does.
    for (auto& device : devices)
    {
        // A copy, so clearing the release number below leaves the device's own info intact.
        auto info = device->info;

        if (HidPlatform::isMixer (info.vendorId, info.productId))
            ++device->attributeReads;
        else
            info.releaseNumber = 0;

        infos.push_back (info);
    }

    return infos;
}

std::unique_ptr<WindowsHidNode> StandInHidNodes::open (const std::string& path, uint32_t& error)
{
    std::shared_ptr<Device> device;

    {
        const std::lock_guard<std::mutex> l (lock);

        // The comparison ignores case, as Windows paths do. If several paths match, the last one
        // added wins.
        for (auto& d : devices)
            if (juce::String (d->info.path).equalsIgnoreCase (juce::String (path)))
                device = d;
    }

    if (device == nullptr || ! device->pluggedIn)
    {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }

    // Counted before openError is looked at, so refused openings count too, but missing or
    // unplugged devices do not.
    ++device->opens;

    if ((error = device->openError.load()) != 0)
        return nullptr;

    return std::make_unique<Handle> (device);
}

void StandInHidNodes::watch (Listener* listener)
{
    // Only the message thread reads it, in the messages posted below.
    watching->listener = listener;
}

void StandInHidNodes::post (uintptr_t tag) noexcept
{
    juce::MessageManager::callAsync (
        [w = watching, tag]
        {
            if (auto* listener = w->listener)
                listener->woken (tag);
        });
}
