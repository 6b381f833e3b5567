#include "HidUtil/platform/HidInputQueue.h"

HidInputQueue::HidInputQueue() = default;
HidInputQueue::~HidInputQueue() = default;

void HidInputQueue::signal() noexcept
{
    // One wake-up until the consumer has looked: a burst of reports costs
    // one message, not one each.
    if (! signalled.exchange (true) && wakeUp != nullptr)
        wakeUp (wakeContext);
}

void HidInputQueue::clearSignal() noexcept { signalled = false; }
