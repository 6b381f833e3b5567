#pragma once

#include <HidUtil/platform/WindowsHidNode.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

//==============================================================================
/** Stand-in HID devices for the Windows backend, kept by the rules Windows
    keeps: a write must be exactly the device's output report length (report
    id first) or it is refused with ERROR_INVALID_PARAMETER, and an unplugged
    device fails every read and write with ERROR_DEVICE_NOT_CONNECTED. The
    test holds each device's side: it sends input reports, reads what reached
    the device byte for byte, unplugs it, refuses its opening, and tells the
    backend of a change as the device notification would.

    Wake-ups and changes reach the backend on the message thread.
*/
class StandInHidNodes final : public WindowsHidNodeSource
{
public:
    struct Device
    {
        HidNodeInfo info;
        size_t outputReportLength = 65;

        /** One input report from the device, as the handle hands it over. */
        void sendReport (const uint8_t* data, size_t size);
        /** The output reports that reached the device, whole, oldest first. */
        std::vector<std::vector<uint8_t>> takeWritten();
        /** Every read and write fails from now on, one under way included. */
        void unplug();

        // Read on the backend's threads.
        std::atomic<uint32_t> openError { 0 }; // 0 opens
        std::atomic<uint32_t> readError { 0 }; // 0 reads
        // For the next write only: 0 writes as Windows does, more writes only
        // that many bytes, less fails with that negated error code.
        std::atomic<long> nextWrite { 0 };
        std::atomic<int> opens { 0 }, attributeReads { 0 };

        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::vector<uint8_t>> input;
        std::vector<std::vector<uint8_t>> written;
        bool pluggedIn = true;
    };

    StandInHidNodes();
    ~StandInHidNodes() override;

    /** A device in the list, the mixer unless other ids are given. */
    std::shared_ptr<Device> add (const std::string& path,
                                 int32_t releaseNumber = 0x0105,
                                 int32_t productId = -1,
                                 int32_t vendorId = -1,
                                 size_t outputReportLength = 65);
    /** Takes a device off the list (it stays unplugged). */
    void remove (const std::shared_ptr<Device>& device);
    /** As a device notification: the listener hears of a change. */
    void notifyChange();

    std::vector<HidNodeInfo> enumerate() override;
    std::unique_ptr<WindowsHidNode> open (const std::string& path, uint32_t& error) override;
    void watch (Listener* listener) override;
    void post (uintptr_t tag) noexcept override;

    /** Shared with the messages posted to the listener. */
    struct Watch
    {
        Listener* listener = nullptr;
    };

private:
    std::mutex lock;
    std::vector<std::shared_ptr<Device>> devices;
    std::shared_ptr<Watch> watching = std::make_shared<Watch>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandInHidNodes)
};
