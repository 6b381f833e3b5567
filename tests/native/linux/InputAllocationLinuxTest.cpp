/*
 * Replaces the global allocation operators of the test program, so that a thread can have its own
 * allocations counted, and runs report handling under that count. A CountingHere object switches
 * the count on for its thread, allocate() adds to one total shared by the threads, and a test
 * zeroes that total before the measured part and expects zero after it. The queue is measured with
 * a writing and a reading thread, the device callback on the test's own thread.
 */
#include "support/UpdaterFixture.h"
#include "HidUtil/platform/HidInputQueue.h"
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Counts the allocations of the threads that ask for it; every other thread
// of the test process allocates as it likes.
namespace
{
    std::atomic<int> allocations { 0 };
    thread_local bool counting = false;

    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocations;

        // malloc may return null for a size of 0, which would be taken for a lack of memory here;
        // new must hand out a real pointer, so one byte is asked for.
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    struct CountingHere
    {
        CountingHere() { counting = true; }
        ~CountingHere() { counting = false; }
    };
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

// The library asks for the nothrow forms too (std::stable_sort's buffer); they
// must pair with the deletes above, or a sanitizer sees a mismatch.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

//==============================================================================
TEST (InputAllocation, TheReaderQueueHandsReportsOverInOrderWithoutAllocating)
{
    HidInputQueue queue;
    constexpr int reports = 20000;
    allocations = 0;

    std::thread reader (
        [&]
        {
            const CountingHere here;
            uint8_t report[65] {};

            for (int i = 0; i < reports; ++i)
            {
                // The number is split over the first and the last byte of a 64-byte report: report
                // 300 carries 44 in byte 0 and 1 in byte 63.
                report[0] = (uint8_t) i;
                report[63] = (uint8_t) (i >> 8);

                // A full queue refuses the report, and the same one is offered again until it
                // fits, so none is skipped. Lengths alternate between 64 and 65, hence the 65-byte
                // buffer.
                while (! queue.push (report, 64 + (i % 2)))
                    std::this_thread::yield();
            }
        });

    int received = 0;
    bool inOrder = true;

    {
        const CountingHere here;
        HidInputQueue::Report report;

        while (received < reports)
        {
            queue.clearSignal();

            while (queue.pop (report))
            {
                inOrder &= report.data[0] == (uint8_t) received && report.data[63] == (uint8_t) (received >> 8)
                           && report.length == 64 + (received % 2);
                ++received;
            }
        }
    }

    // Both counting scopes have ended after the join, so the total covers push and pop alike.
    reader.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (received, reports);
    EXPECT_EQ (allocations.load(), 0);
}

TEST (InputAllocation, AFullQueueRefusesAndAnEndIsSeen)
{
    HidInputQueue queue;
    const uint8_t report[64] {};
    int accepted = 0;

    // Nothing is popped, so the loop ends at the first refusal, with every slot in use.
    while (queue.push (report, 64))
        ++accepted;

    EXPECT_EQ (accepted, HidInputQueue::numSlots);
    EXPECT_FALSE (queue.hasEnded());
    queue.markEnded();
    EXPECT_TRUE (queue.hasEnded());
}

//==============================================================================
class InputAllocationChain : public UpdaterFixture
{
};

TEST_F (InputAllocationChain, AReportGoesThroughTheDeviceLogicToTheComponentWithoutAllocating)
{
    writePackage (UpdPackage::build (110, { testpkg::block (100) }));
    addMixer().plug();
    auto& c = create();
    ASSERT_NE (c.hidCtrl->attachState, 0);

    // The platform has written a report into the buffer it was given.
    uint8_t report[64] { 0xF9, 42 };
    // This call is not counted: whatever is set up once, on the first report, stays out of the
    // total.
    HidUtil::Handle_IOHIDDeviceIOHIDReportCallback (nullptr, 0, nullptr, 0, 0, report, 64); // warm up
    allocations = 0;

    {
        const CountingHere here;

        for (int i = 0; i < 1000; ++i)
            HidUtil::Handle_IOHIDDeviceIOHIDReportCallback (nullptr, 0, nullptr, 0, 0, report, 64);
    }

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (c.hidCtrl->reportLength, 64u);
}
