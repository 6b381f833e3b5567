#include "ReportWriter.h"
#include <chrono>
#include <cstring>

ReportWriter::~ReportWriter()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        quit = true;
    }

    changed.notify_all();

    if (thread.joinable())
        thread.join();
}

ReportWriter::Result ReportWriter::write (const WriteFunction& fn, const uint8_t* report, int size, int limitMs)
{
    std::unique_lock<std::mutex> l (mutex);

    if (busy || cancelled || quit || report == nullptr || size <= 0 || size > maxReportSize)
        return Result::failed;

    if (! thread.joinable())
        thread = std::thread ([this] { loop(); });

    std::memset (buffer, 0, sizeof (buffer));
    std::memcpy (buffer, report, (size_t) size);
    job = fn;
    busy = true;
    const auto ticket = ++posted;
    changed.notify_all();

    changed.wait_for (
        l, std::chrono::milliseconds (juce::jmax (0, limitMs)), [&] { return done == ticket || cancelled; });

    if (done == ticket)
        return lastResult ? Result::written : Result::failed;

    return Result::timedOut;
}

void ReportWriter::loop()
{
    std::unique_lock<std::mutex> l (mutex);

    for (;;)
    {
        changed.wait (l, [this] { return quit || done != posted; });

        if (done == posted)
            return; // quit, and nothing left to write

        const auto ticket = posted;
        const auto fn = job;

        // The buffer is this thread's until busy is cleared: no write is
        // posted meanwhile.
        l.unlock();
        const auto ok = fn != nullptr && fn (buffer);
        l.lock();

        lastResult = ok;
        done = ticket;
        busy = false;
        changed.notify_all();
    }
}

void ReportWriter::cancel()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        cancelled = true;
    }

    changed.notify_all();
}

void ReportWriter::reset()
{
    const std::lock_guard<std::mutex> l (mutex);
    cancelled = false;
}

void ReportWriter::waitUntilIdle()
{
    std::unique_lock<std::mutex> l (mutex);
    changed.wait (l, [this] { return ! busy; });
}

bool ReportWriter::isBusy() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return busy;
}
