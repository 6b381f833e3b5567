/*
 * Wakes a consumer through a non-blocking eventfd: pending signals add up in its counter, and one
 * read resets them all, returning at once if none is pending.
 */
#include "HidUtil/platform/HidInputQueue.h"
#include <sys/eventfd.h>
#include <unistd.h>

HidInputQueue::HidInputQueue()
    : eventFd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

HidInputQueue::~HidInputQueue()
{
    if (eventFd >= 0)
        close (eventFd);
}

void HidInputQueue::signal() noexcept
{
    const uint64_t one = 1;
    [[maybe_unused]] auto written = write (eventFd, &one, sizeof (one));
}

void HidInputQueue::clearSignal() noexcept
{
    uint64_t count;
    [[maybe_unused]] auto n = read (eventFd, &count, sizeof (count));
}
