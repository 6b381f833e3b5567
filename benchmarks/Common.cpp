#include "Bench.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>

namespace juce
{
    // The framework's own wait for the next message: it sleeps in the event
    // loop's poll until something arrives, where runDispatchLoopUntil naps
    // in whole milliseconds between messages.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    std::atomic<long> allocations { 0 };
}

// Every allocation of the process is counted; the rest is the C library's.
void* operator new (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace bench
{
    double now()
    {
        timespec ts {};
        clock_gettime (CLOCK_MONOTONIC, &ts);
        return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    double minimum (const std::vector<double>& values)
    {
        return values.empty() ? 0.0 : *std::min_element (values.begin(), values.end());
    }

    std::string fixed (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return text;
    }

    long allocationCount() { return allocations.load(); }

    static long statusField (int pid, const char* name)
    {
        std::ifstream in (pid == 0 ? std::string ("/proc/self/status") : "/proc/" + std::to_string (pid) + "/status");
        std::string line;

        while (std::getline (in, line))
            if (line.rfind (name, 0) == 0)
                return std::atol (line.c_str() + std::strlen (name)) * 1024;

        return -1;
    }

    long residentBytes (int pid) { return statusField (pid, "VmRSS:"); }
    long peakResidentBytes (int pid) { return statusField (pid, "VmHWM:"); }

    void resetPeakResident() { std::ofstream ("/proc/self/clear_refs") << "5"; }

    bool pumpUntil (const std::function<bool()>& condition, double timeoutSeconds)
    {
        const auto end = now() + timeoutSeconds;

        // A timer wakes the loop now and then, so that a condition that comes
        // true without a message is still seen.
        struct Tick final : public juce::Timer
        {
            void timerCallback() override {}
        } tick;
        tick.startTimer (20);

        while (! condition())
        {
            if (now() > end)
                return false;

            juce::dispatchNextMessageOnSystemQueue (false);
        }

        return true;
    }
} // namespace bench
