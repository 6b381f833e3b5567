/*
 * Moves reports through the ring one slot at a time: push() copies one in and signals, pop()
 * copies out the oldest, and markEnded() signals without a report.
 */
#include "HidUtil/platform/HidInputQueue.h"
#include <cstring>

bool HidInputQueue::push (const uint8_t* data, long length) noexcept
{
    {
        // The slot is handed over when the scope ends.
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 != 1)
            return false;

        auto& slot = slots[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
        slot.length = length;
        // A longer report is cut to slotBytes and a negative length copies nothing, but
        // slot.length keeps the value given.
        std::memcpy (slot.data, data, (size_t) juce::jlimit (0L, (long) slotBytes, length));
    }

    signal();
    return true;
}

void HidInputQueue::markEnded() noexcept
{
    ended = true;
    signal();
}

bool HidInputQueue::pop (Report& out) noexcept
{
    const auto scope = fifo.read (1);

    if (scope.blockSize1 + scope.blockSize2 != 1)
        return false;

    out = slots[(size_t) (scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
    return true;
}
