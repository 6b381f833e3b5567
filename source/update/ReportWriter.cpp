/*
 * Runs posted writes one at a time on a thread that the first accepted post starts. A post fills
 * the buffer and job under the mutex and raises posted; the loop sees done lag behind, writes with
 * the mutex released, then sets done level and clears busy. Destruction lets a write already
 * posted finish before it joins the thread.
 */
#include "update/ReportWriter.h"
#include <cstring>

ReportWriter::~ReportWriter()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        quit = true;
    }

    work.notify_all();

    if (thread.joinable())
        thread.join();
}

uint64_t ReportWriter::post (const WriteFunction& write, const DoneFunction& whenDone, const uint8_t* report, int size)
{
    uint64_t ticket = 0;

    {
        const std::lock_guard<std::mutex> l (mutex);

        if (busy || cancelled || quit || report == nullptr || size <= 0 || size > maxReportSize)
            return 0;

        if (! thread.joinable())
            thread = std::thread ([this] { loop(); });

        // A report shorter than the buffer goes out padded with zeros, never with the tail of the
        // previous one.
        std::memset (buffer, 0, sizeof (buffer));
        std::memcpy (buffer, report, (size_t) size);
        job = write;
        jobDone = whenDone;
        busy = true;
        ticket = ++posted;
    }

    work.notify_one();
    return ticket;
}

void ReportWriter::loop()
{
    std::unique_lock<std::mutex> l (mutex);

    for (;;)
    {
        // With posted 1 and done 0 a write is due, and it is still made when quit is set.
        work.wait (l, [this] { return quit || done != posted; });

        if (done == posted)
            return; // quit, and nothing left to write

        const auto ticket = posted;
        // Copied under the lock: once busy is cleared, a new post may replace both before whenDone
        // is called.
        const auto fn = job;
        const auto whenDone = jobDone;

        // The buffer is this thread's until busy is cleared: no write is
        // posted meanwhile.
        l.unlock();
        const auto ok = fn != nullptr && fn (buffer);
        l.lock();

        done = ticket;
        busy = false;
        l.unlock();
        idle.notify_all();

        // Told once a next post would be taken.
        if (whenDone != nullptr)
            whenDone (ticket, ok);

        l.lock();
    }
}

void ReportWriter::cancel()
{
    const std::lock_guard<std::mutex> l (mutex);
    cancelled = true;
}

void ReportWriter::reset()
{
    const std::lock_guard<std::mutex> l (mutex);
    cancelled = false;
}

void ReportWriter::waitUntilIdle()
{
    std::unique_lock<std::mutex> l (mutex);
    idle.wait (l, [this] { return ! busy; });
}

bool ReportWriter::isBusy() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return busy;
}
