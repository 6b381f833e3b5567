#pragma once

#include "HidUtil/UpdateProtocol.h"
#include <juce_core/juce_core.h>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

//==============================================================================
/** Hands each output report to a thread of its own, so that a write the
    operating system holds on to (a USB write may block for seconds) never
    blocks the caller: it posts the report and waits for whatever it waits for
    (the reply, the write's outcome, a stop) with a limit of its own.

    One write at a time: while one is in progress every further post is
    refused. The thread stays for the writer's life, waiting for the next
    report.
*/
class ReportWriter final
{
public:
    static constexpr int maxReportSize = UpdateProtocol::reportSize;

    /** What actually writes the report; runs on the writer's thread. */
    using WriteFunction = std::function<bool (uint8_t* report)>;
    /** Runs on the writer's thread once a write is back and the writer takes
        posts again, with the write's ticket and whether it was written. */
    using DoneFunction = std::function<void (uint64_t ticket, bool written)>;

    ReportWriter() = default;
    /** Waits for a write in progress to come back: only the operating system
        bounds that, and what it writes through must outlive it. */
    ~ReportWriter();

    /** Copies the report (at most maxReportSize bytes) and has it written
        through write on the writer's thread, then done called; returns at
        once. The result is the write's ticket (from 1 on), or 0 when the post
        is refused: cancelled, a bad report, or an earlier write still in
        progress. */
    uint64_t post (const WriteFunction& write, const DoneFunction& done, const uint8_t* report, int size);

    /** Any thread. Every later post is refused until reset(). */
    void cancel();
    void reset();

    /** Waits until no write is in progress. */
    void waitUntilIdle();

    /** True while a write is in progress on the writer's thread. */
    bool isBusy() const;

private:
    void loop();

    mutable std::mutex mutex;
    // Separate, so that a post wakes only the writer and a write's end only
    // those waiting for idleness; both are notified after the lock is let go.
    std::condition_variable work, idle;
    std::thread thread;

    WriteFunction job;
    DoneFunction jobDone;
    uint8_t buffer[maxReportSize] {};
    bool busy = false, cancelled = false, quit = false;
    uint64_t posted = 0, done = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReportWriter)
};
