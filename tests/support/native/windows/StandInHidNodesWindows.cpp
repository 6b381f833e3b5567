/*
 * Simulates HID devices in memory below the Windows backend. StandInHidNodes::open finds a listed
 * device, has admit check the access, and wraps the new opening in a File. The File starts
 * requests, and complete ends them, either at once or later from a report, an unplug, a forced
 * read error, a cancel or the closing of the File. Where both locks are held, the device's is
 * taken before the request's; the list's lock is never held together with a device's. Changes and
 * wake-ups travel as messages that share a Watch, which may outlive the source.
 */
#include "support/native/windows/StandInHidNodesWindows.h"
#include "HidUtil/HidUtil.h"
#include <juce_events/juce_events.h>
#include <windows.h>
#include <chrono>
#include <thread>

namespace
{
    using Device = StandInHidNodes::Device;
    using Opening = StandInHidNodes::Opening;
    using RequestState = StandInHidNodes::RequestState;

    // Under the device's lock.
    void complete (const std::shared_ptr<RequestState>& state, uint32_t error, const uint8_t* data, size_t size)
    {
        {
            const std::lock_guard<std::mutex> l (state->lock);

            // The first outcome stands: when a report and a late cancel both reach a request, the
            // second call leaves its error, count and buffer alone.
            if (state->done)
                return;

            state->done = true;
            state->error = error;
            state->count = 0;

            if (error == 0)
            {
                // A report longer than the buffer is cut: 65 bytes into a buffer of 10 give a
                // count of 10. Writes pass no data, so their count is set without a copy.
                state->count = std::min (size, state->size);

                if (data != nullptr && state->buffer != nullptr)
                    std::memcpy (state->buffer, data, state->count);
            }
        }

        state->finished.notify_all();
    }

    // An unnumbered report as a read hands it over: its report id 0 first.
    std::vector<uint8_t> withReportId (const std::vector<uint8_t>& report)
    {
        // A report of 64 bytes becomes 65 with the 0 in front; an empty one becomes a single 0.
        std::vector<uint8_t> framed (report.size() + 1, 0);
        std::copy (report.begin(), report.end(), framed.begin() + 1);
        return framed;
    }

    bool conflicts (uint32_t access, const Opening& other)
    {
        using S = WindowsHidNodeSource;
        const auto wants = [] (uint32_t a) { return (a & (S::readAccess | S::writeAccess)) != 0; };

        // An opening without access is checked against no other.
        if (! wants (access) || ! wants (other.access))
            return false;

        // Access and share bits sit in the same mask, and the check runs both ways: what the new
        // opening wants, the other must share, and the reverse. If the other holds write access
        // and shares reading, a new opening for reading passes when it shares writing itself, and
        // conflicts when it does not.
        return ((access & S::readAccess) != 0 && (other.access & S::shareRead) == 0)
               || ((access & S::writeAccess) != 0 && (other.access & S::shareWrite) == 0)
               || ((other.access & S::readAccess) != 0 && (access & S::shareRead) == 0)
               || ((other.access & S::writeAccess) != 0 && (access & S::shareWrite) == 0);
    }

    // Under the device's lock.
    std::shared_ptr<Opening> admit (Device& device, uint32_t access, uint32_t& error)
    {
        using S = WindowsHidNodeSource;

        // The order decides the error when several apply: a device that is gone answers with its
        // own error, before a system hold or a sharing conflict is looked at.
        if (! device.pluggedIn)
        {
            error = device.goneOpenError;
            return nullptr;
        }

        if (device.heldBySystem && (access & (S::readAccess | S::writeAccess)) != 0)
        {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }

        for (auto& other : device.openings)
        {
            if (conflicts (access, *other))
            {
                error = ERROR_SHARING_VIOLATION;
                return nullptr;
            }
        }

        auto opening = std::make_shared<Opening>();
        opening->access = access;
        // From here on it counts against later openings and, with read access, receives reports,
        // until ~File or the deleter made in openElsewhere erases it.
        device.openings.push_back (opening);
        error = 0;
        return opening;
    }

    //==============================================================================
    class File final : public WindowsHidFile
    {
    public:
        File (std::shared_ptr<Device> d, std::shared_ptr<Opening> o)
            : device (std::move (d))
            , opening (std::move (o))
        {
        }

        ~File() override
        {
            // Closing the handle ends what is under way on it, except what the
            // driver holds on to after a cancel.
            const std::lock_guard<std::mutex> l (device->lock);

            // The slots may still point to finished requests, which complete leaves as they are.
            // One with a late cancel is left to the cancel's thread, which holds its own reference
            // to the state.
            for (auto* pending : { &opening->pendingRead, &opening->pendingWrite })
                if (*pending != nullptr && ! (*pending)->cancelling)
                    complete (*pending, ERROR_OPERATION_ABORTED, nullptr, 0);

            device->openings.erase (std::remove (device->openings.begin(), device->openings.end(), opening),
                                    device->openings.end());
        }

        struct StandInRequest final : public Request
        {
            // Shared, because the opening's slot and a late cancel's thread can hold on to the
            // state after the request object is gone.
            std::shared_ptr<RequestState> state = std::make_shared<RequestState>();
        };

        std::unique_ptr<Request> newRequest() override { return std::make_unique<StandInRequest>(); }

        // Returns 0 when a kept report finished the read at once, ERROR_IO_PENDING when it waits
        // for one, and otherwise the error that refused it. In the first two cases the result is
        // collected with finish.
        uint32_t startRead (Request& request, uint8_t* buffer, size_t size) override
        {
            const std::lock_guard<std::mutex> l (device->lock);

            if (! device->pluggedIn)
                return device->goneIoError;

            if (device->readError != 0)
                return device->readError;

            auto& state = start (request, buffer, size);

            if (! opening->kept.empty())
            {
                const auto report = std::move (opening->kept.front());
                opening->kept.pop_front();
                complete (state, 0, report.data(), report.size());
                return 0;
            }

            // There is one slot per opening, so a read must have ended before the next is started;
            // a second one would take its place and the first would get no report.
            opening->pendingRead = state;
            return ERROR_IO_PENDING;
        }

        uint32_t startWrite (Request& request, const uint8_t* data, size_t size) override
        {
            const std::lock_guard<std::mutex> l (device->lock);

            if (! device->pluggedIn)
                return device->goneIoError;

            // Used up by this write even if the length check below refuses it, but not by a write
            // to an unplugged device. A value of -5 returns error 5 and starts no request.
            const auto forced = device->nextWrite.exchange (0);

            if (forced < 0)
                return (uint32_t) -forced;

            if (size != device->outputReportLength)
                return ERROR_INVALID_PARAMETER;

            auto& state = start (request, nullptr, size);

            if (device->writesHang)
            {
                opening->pendingWrite = state;
                return ERROR_IO_PENDING;
            }

            // With 10 forced and a size of 65, takeWritten later shows the first 10 bytes and
            // finish reports 10 transferred. With 0 forced, all 65 go through.
            const auto length = forced > 0 ? std::min ((size_t) forced, size) : size;
            device->written.emplace_back (data, data + length);
            complete (state, 0, nullptr, length);
            return 0;
        }

        uint32_t finish (Request& request, size_t& transferred, int timeoutMs) override
        {
            auto& state = *static_cast<StandInRequest&> (request).state;
            std::unique_lock<std::mutex> l (state.lock);

            // A timeout leaves the request under way and transferred untouched, so the caller can
            // wait again or cancel. A limit of 0 only asks for the state, and gets
            // ERROR_IO_INCOMPLETE while it is not done.
            if (! state.finished.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return state.done; }))
                return timeoutMs == 0 ? (uint32_t) ERROR_IO_INCOMPLETE : (uint32_t) WAIT_TIMEOUT;

            transferred = state.count;
            return state.error;
        }

        void cancel (Request& request) override
        {
            // A copy of the pointer, since start may give the request a new state while the late
            // cancel still works on this one.
            auto state = static_cast<StandInRequest&> (request).state;
            const auto delay = device->cancelDelayMs.load();

            {
                // Released before the device's lock is taken below. Holding it would reverse the
                // order used by complete's callers and could deadlock.
                const std::lock_guard<std::mutex> l (state->lock);

                if (state->done)
                    return;

                // Tells ~File to leave this request to the thread below, so that closing the
                // handle does not end it early.
                state->cancelling = delay > 0;
            }

            if (delay <= 0)
            {
                const std::lock_guard<std::mutex> l (device->lock);
                complete (state, ERROR_OPERATION_ABORTED, nullptr, 0);
                return;
            }

            // The driver lets go of it late: the buffer stays its own until then.
            std::thread (
                [d = device, state, delay]
                {
                    // Slept without a lock, so the device stays usable meanwhile. A report that
                    // arrives in this time can still finish the read, and the abort then changes
                    // nothing.
                    std::this_thread::sleep_for (std::chrono::milliseconds (delay));
                    const std::lock_guard<std::mutex> l (d->lock);
                    complete (state, ERROR_OPERATION_ABORTED, nullptr, 0);
                })
                .detach();
        }

        bool setInputBuffers (int count) override
        {
            // Counts outside 2 to 512 are refused and leave the opening's present limit as it was.
            if (count < 2 || count > 512)
                return false;

            const std::lock_guard<std::mutex> l (device->lock);
            opening->inputBuffers = count;
            return true;
        }

    private:
        // Under the device's lock.
        std::shared_ptr<RequestState>& start (Request& request, uint8_t* buffer, size_t size)
        {
            auto& state = static_cast<StandInRequest&> (request).state;

            // Still under way for the driver (a late cancel): a new one.
            if (! state->done)
                state = std::make_shared<RequestState>();

            // The device's lock is held as well, but finish reads these fields under the state's
            // lock alone.
            const std::lock_guard<std::mutex> l (state->lock);
            state->done = false;
            state->cancelling = false;
            state->buffer = buffer;
            state->size = size;
            return state;
        }

        const std::shared_ptr<Device> device;
        const std::shared_ptr<Opening> opening;
    };
} // namespace

//==============================================================================
void StandInHidNodes::Device::sendReport (const uint8_t* data, size_t size)
{
    const auto report = withReportId (std::vector<uint8_t> (data, data + size));
    const std::lock_guard<std::mutex> l (lock);

    // Dropped rather than kept: while reads fail, no opening stores the report for later.
    if (! pluggedIn || readError != 0)
        return;

    for (auto& opening : openings)
    {
        if ((opening->access & WindowsHidNodeSource::readAccess) == 0)
            continue;

        // The slot is emptied in any case, so one report answers at most one read. If the request
        // in it had already ended, by a cancel for example, the report goes to the kept ones below
        // instead of being lost.
        if (auto pending = std::exchange (opening->pendingRead, nullptr); pending != nullptr && ! pending->done)
        {
            complete (pending, 0, report.data(), report.size());
            continue;
        }

        opening->kept.push_back (report);

        // With the usual 32, the 33rd unread report pushes out the first, and the reader later
        // starts at the second.
        if ((int) opening->kept.size() > opening->inputBuffers)
            opening->kept.pop_front();
    }
}

std::vector<std::vector<uint8_t>> StandInHidNodes::Device::takeWritten()
{
    const std::lock_guard<std::mutex> l (lock);
    std::vector<std::vector<uint8_t>> taken;
    // Swapped under the lock, so a write lands either in this result or in the next, never in
    // both.
    taken.swap (written);
    return taken;
}

void StandInHidNodes::Device::unplug (uint32_t ioError, uint32_t openingError, bool endPending)
{
    const std::lock_guard<std::mutex> l (lock);
    pluggedIn = false;
    goneIoError = ioError;
    goneOpenError = openingError;

    // New requests already fail through the fields set above; the ones under way then wait for a
    // cancel or the closing of their File.
    if (! endPending)
        return;

    for (auto& opening : openings)
        for (auto* pending : { &opening->pendingRead, &opening->pendingWrite })
            if (*pending != nullptr)
                complete (*pending, ioError, nullptr, 0);
}

void StandInHidNodes::Device::failReads (uint32_t error)
{
    const std::lock_guard<std::mutex> l (lock);
    readError = error;

    // Openings without a waiting read need nothing here: startRead returns readError on their next
    // read, even if reports are still kept.
    for (auto& opening : openings)
        if (opening->pendingRead != nullptr)
            complete (opening->pendingRead, error, nullptr, 0);
}

std::shared_ptr<StandInHidNodes::Opening> StandInHidNodes::Device::openElsewhere (uint32_t access, uint32_t& error)
{
    std::shared_ptr<Opening> opening;

    {
        const std::lock_guard<std::mutex> l (lock);

        // Judged by the same admit as the backend's own openings, so the two sides can refuse each
        // other.
        if ((opening = admit (*this, access, error)) == nullptr)
            return nullptr;
    }

    // The other program's handle closes with the last reference to it.
    return std::shared_ptr<Opening> (opening.get(),
                                     [this, opening] (Opening*)
                                     {
                                         // The lock is not recursive, so the last reference must
                                         // not be dropped while the device's lock is held. The
                                         // deleter also uses the device itself, which has to
                                         // outlive what was returned.
                                         const std::lock_guard<std::mutex> l (lock);
                                         openings.erase (std::remove (openings.begin(), openings.end(), opening),
                                                         openings.end());
                                     });
}

//==============================================================================
StandInHidNodes::StandInHidNodes() = default;

// Messages already posted keep the Watch alive and find no listener in it, so they do not call one
// after the source is gone.
StandInHidNodes::~StandInHidNodes() { watch (nullptr); }

std::shared_ptr<StandInHidNodes::Device> StandInHidNodes::add (const std::string& path,
                                                               int32_t releaseNumber,
                                                               int32_t productId,
                                                               int32_t vendorId,
                                                               size_t outputReportLength)
{
    auto device = std::make_shared<Device>();
    // A negative vendor or product id selects the mixer's own, so add with just a path lists a
    // mixer.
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
    // Done before the list's lock is taken, so the two locks are not nested. It uses the default
    // errors, which replace those of an earlier unplug. Openings still held keep the device alive
    // and see it as gone.
    device->unplug();
    const std::lock_guard<std::mutex> l (lock);
    devices.erase (std::remove (devices.begin(), devices.end(), device), devices.end());
}

void StandInHidNodes::notifyChange()
{
    // The listener is looked up when the message runs, not when it is posted, so a change of
    // listener in between is respected.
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

    // Only the mixer's attributes and report lengths are read, as the real
    // source does; Windows counts the report id byte in the lengths.
    for (auto& device : devices)
    {
        auto info = device->info;

        // Other devices are listed too, with the release number set to 0, and do not count as an
        // attribute read. A test can thus tell from attributeReads which devices were looked into.
        if (HidPlatform::isMixer (info.vendorId, info.productId))
        {
            ++device->attributeReads;
            // A length of 65 gives a report size of 64; 0, for no such report, stays 0 instead of
            // becoming -1.
            const auto withoutId = [] (size_t length) { return length > 0 ? (int) length - 1 : 0; };
            info.inputReportSize = withoutId (device->inputReportLength);
            info.outputReportSize = withoutId (device->outputReportLength);
        }
        else
        {
            info.releaseNumber = 0;
        }

        infos.push_back (info);
    }

    return infos;
}

std::shared_ptr<StandInHidNodes::Device> StandInHidNodes::find (const std::string& path)
{
    const std::lock_guard<std::mutex> l (lock);

    // Paths match whatever their case. The shared pointer returned keeps the device valid after
    // the list's lock is released, even if it is removed meanwhile.
    for (auto& d : devices)
        if (juce::String (d->info.path).equalsIgnoreCase (juce::String (path)))
            return d;

    return nullptr;
}

std::unique_ptr<WindowsHidNode> StandInHidNodes::open (const std::string& path, uint32_t access, uint32_t& error)
{
    auto device = find (path);

    if (device == nullptr)
    {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }

    // Counts attempts on a listed device, including those refused below.
    ++device->opens;

    // A forced error comes before the checks in admit, so it also hides that a device is gone or
    // shared. The assignment leaves error at 0 when none is forced.
    if ((error = device->openError.load()) != 0)
        return nullptr;

    std::shared_ptr<Opening> opening;

    {
        const std::lock_guard<std::mutex> l (device->lock);

        if ((opening = admit (*device, access, error)) == nullptr)
            return nullptr;
    }

    return std::make_unique<WindowsHidNode> (
        std::make_unique<File> (device, opening), device->inputReportLength, device->outputReportLength);
}

bool StandInHidNodes::isPresent (const std::string& path)
{
    auto device = find (path);

    if (device == nullptr)
        return false;

    // A device that was unplugged but not removed is still found, so being listed is not enough to
    // be present.
    const std::lock_guard<std::mutex> l (device->lock);
    return device->pluggedIn;
}

void StandInHidNodes::watch (Listener* listener)
{
    // Only the message thread reads it, in the messages posted below.
    watching->listener = listener;
}

void StandInHidNodes::post (uintptr_t tag) noexcept
{
    // The tag is carried by value and handed back unchanged in woken; if the listener was taken
    // away before the message runs, the wake-up is dropped.
    juce::MessageManager::callAsync (
        [w = watching, tag]
        {
            if (auto* listener = w->listener)
                listener->woken (tag);
        });
}
