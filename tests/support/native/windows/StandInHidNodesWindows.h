#pragma once

#include "HidUtil/native/windows/HidNodeWindows.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

//==============================================================================
/** Stand-in HID devices for the Windows backend, below its overlapped reads
    and writes, kept by the rules Windows keeps:
    - a node per top-level collection, with HidP_GetCaps' report lengths
      (report id byte included); a keyboard, mouse or consumer collection is
      held by the system, and any opening of it for reading or writing is
      refused with ERROR_ACCESS_DENIED;
    - a write must be exactly the output report length (report id first) or
      it is refused with ERROR_INVALID_PARAMETER;
    - each open handle keeps its own copy of the input reports while nobody
      reads them, 32 unless HidD_SetNumInputBuffers said otherwise (2 to 512),
      dropping the oldest beyond that;
    - openings are checked against each other's access and share mode
      (ERROR_SHARING_VIOLATION), as CreateFile does; an opening without access
      is never refused for them;
    - a request stays under way until a report, the device's end or a cancel
      finishes it, and a cancel may finish it late;
    - a device that is gone fails every read and write with the error it is
      given (ERROR_DEVICE_NOT_CONNECTED unless told), a pending one included.
    The test holds each device's side: it sends input reports, reads what
    reached the device byte for byte, unplugs it, refuses its opening, opens
    it as another program would, and tells the backend of a change as the
    device notification would.

    Wake-ups and changes reach the backend on the message thread.
*/
class StandInHidNodes final : public WindowsHidNodeSource
{
public:
    /** One overlapped request's state, shared with a late cancel. */
    struct RequestState
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = true, cancelling = false;
        uint32_t error = 0;
        size_t count = 0;
        uint8_t* buffer = nullptr;
        size_t size = 0;
    };

    /** One open handle on a device. */
    struct Opening
    {
        uint32_t access = 0;
        int inputBuffers = 32;
        std::deque<std::vector<uint8_t>> kept;
        std::shared_ptr<RequestState> pendingRead, pendingWrite;
    };

    struct Device
    {
        HidNodeInfo info;
        size_t inputReportLength = 65, outputReportLength = 65;
        bool heldBySystem = false; // a keyboard, mouse or consumer collection

        /** One input report from the device, as the handle hands it over. */
        void sendReport (const uint8_t* data, size_t size);
        /** The output reports that reached the device, whole, oldest first. */
        std::vector<std::vector<uint8_t>> takeWritten();
        /** The device goes: every read and write fails with ioError from now
            on, and an opening with openingError. What is under way ends with
            ioError too, or, without endPending, stays under way until it is
            cancelled (the system has not got round to it). It stays listed
            until it is removed. */
        void unplug (uint32_t ioError = 0x48F /* ERROR_DEVICE_NOT_CONNECTED */,
                     uint32_t openingError = 2 /* ERROR_FILE_NOT_FOUND */,
                     bool endPending = true);
        /** Another program opens the device: nullptr with the error when it
            is refused; the opening lasts as long as what is returned. */
        std::shared_ptr<Opening> openElsewhere (uint32_t access, uint32_t& error);
        /** Every read fails with this error from now on, one under way included. */
        void failReads (uint32_t error);

        // Read on the backend's threads.
        std::atomic<uint32_t> openError { 0 }; // 0 opens
        // For the next write only: 0 writes as Windows does, more writes only
        // that many bytes, less fails with that negated error code.
        std::atomic<long> nextWrite { 0 };
        // Writes stay under way until they are cancelled.
        std::atomic<bool> writesHang { false };
        // A cancel finishes its request this much later (0: at once).
        std::atomic<int> cancelDelayMs { 0 };
        std::atomic<int> opens { 0 }, attributeReads { 0 };

        std::mutex lock;
        std::vector<std::shared_ptr<Opening>> openings;
        std::vector<std::vector<uint8_t>> written;
        bool pluggedIn = true;
        uint32_t goneIoError = 0, goneOpenError = 0, readError = 0;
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
    std::unique_ptr<WindowsHidNode> open (const std::string& path, uint32_t access, uint32_t& error) override;
    bool isPresent (const std::string& path) override;
    void watch (Listener* listener) override;
    void post (uintptr_t tag) noexcept override;

    /** Shared with the messages posted to the listener. */
    struct Watch
    {
        Listener* listener = nullptr;
    };

private:
    std::shared_ptr<Device> find (const std::string& path);

    std::mutex lock;
    std::vector<std::shared_ptr<Device>> devices;
    std::shared_ptr<Watch> watching = std::make_shared<Watch>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandInHidNodes)
};
