#pragma once

#include "HidUtil/UpdateProtocol.h"
#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <cstdint>

//==============================================================================
/** Hands input reports from a reader thread to the message thread without
    allocating: a fixed ring of slots, and a wake-up for the message thread
    (an eventfd that the message loop watches on Linux, the wake-up function
    on Windows). One producer and one consumer.

    A slot keeps the first slotBytes bytes of a report and its full length;
    the device logic never asks for more than one report of the protocol.
*/
class HidInputQueue final
{
public:
    static constexpr int slotBytes = UpdateProtocol::reportSize;
    static constexpr int numSlots = 64;

    struct Report
    {
        uint8_t data[slotBytes];
        long length = 0;
    };

    HidInputQueue();
    ~HidInputQueue();

    /** The descriptor that becomes readable when reports wait or the source ended. */
    int getFd() const noexcept { return eventFd; }

    /** Where the message loop watches no descriptor: called by the producer,
        without allocating, when reports begin to wait or the source ended.
        Called again only after clearSignal(). Set before the producer starts. */
    using WakeUp = void (*) (void* context) noexcept;
    void setWakeUp (WakeUp function, void* context) noexcept
    {
        wakeUp = function;
        wakeContext = context;
    }

    /** Producer. False when every slot is taken (nothing is queued then). */
    bool push (const uint8_t* data, long length) noexcept;
    /** Producer: the source has ended (a read error or end of file). */
    void markEnded() noexcept;

    /** Consumer: clears the descriptor's readiness; call before popping. */
    void clearSignal() noexcept;
    /** Consumer: the oldest report, in order; false when none waits. */
    bool pop (Report& out) noexcept;
    bool hasEnded() const noexcept { return ended.load(); }

private:
    void signal() noexcept;

    juce::AbstractFifo fifo { numSlots + 1 };
    std::array<Report, numSlots + 1> slots;
    std::atomic<bool> ended { false };
    int eventFd = -1;
    WakeUp wakeUp = nullptr;
    void* wakeContext = nullptr;
    std::atomic<bool> signalled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidInputQueue)
};
