#pragma once

#include <juce_core/juce_core.h>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

//==============================================================================
/** Hands each output report to a thread of its own and waits for it only so
    long: a write the operating system holds on to (a USB write may block for
    seconds) costs the transfer at most that limit, and never blocks a stop.

    A write that ran out of time stays in progress on the writer's thread;
    until it comes back every further write fails at once.
*/
class ReportWriter final
{
public:
    static constexpr int maxReportSize = 64;

    /** What actually writes the report; runs on the writer's thread. */
    using WriteFunction = std::function<bool (uint8_t* report)>;

    enum class Result
    {
        written,
        failed, // refused, cancelled, or an earlier write still in progress
        timedOut // still in progress: it may yet reach the device
    };

    ReportWriter() = default;
    /** Waits for a write in progress to come back: only the operating system
        bounds that, and what it writes through must outlive it. */
    ~ReportWriter();

    /** Copies the report (at most maxReportSize bytes) and writes it through
        fn on the writer's thread, waiting at most limitMs. */
    Result write (const WriteFunction& fn, const uint8_t* report, int size, int limitMs);

    /** Any thread. A waiting write gives up at once, and every later one
        fails, until reset(). */
    void cancel();
    void reset();

    /** Waits until no write is in progress. */
    void waitUntilIdle();

    /** True while a write is in progress on the writer's thread. */
    bool isBusy() const;

private:
    void loop();

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;

    WriteFunction job;
    uint8_t buffer[maxReportSize] {};
    bool busy = false, cancelled = false, quit = false, lastResult = false;
    uint64_t posted = 0, done = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReportWriter)
};
