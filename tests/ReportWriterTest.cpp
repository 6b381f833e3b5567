/*
 * Runs ReportWriter against lambdas in place of a device. On the writer's thread the write lambda
 * records the bytes in a Log and the done lambda then records ticket and outcome, while the test's
 * thread sleeps in waitForEnds until enough ends have arrived. post answers with a ticket, or with
 * 0 when it refuses, and the tests tell the two apart by that number.
 */
#include "update/ReportWriter.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The transfer's writer: each report written whole on a thread of its own,
// one at a time, and every write's end told once the next post is taken.
namespace
{
    using Bytes = std::vector<uint8_t>;

    /** What the writer's thread wrote and was told, with a wait for it. */
    struct Log
    {
        // Wakes nobody: the end that follows each write does, so after waitForEnds (n) at least n
        // writes are recorded as well.
        void wrote (const uint8_t* report)
        {
            const std::lock_guard<std::mutex> l (lock);
            // Reads maxReportSize bytes however few were posted, so write must be handed a buffer
            // of that length, and the padding is recorded with the report.
            written.emplace_back (report, report + ReportWriter::maxReportSize);
            threads.push_back (std::this_thread::get_id());
        }

        void ended (uint64_t ticket, bool ok)
        {
            {
                const std::lock_guard<std::mutex> l (lock);
                ends.push_back ({ ticket, ok });
            }

            // Called with the lock already released, so the woken thread need not wait for it
            // again.
            changed.notify_all();
        }

        bool waitForEnds (size_t n)
        {
            std::unique_lock<std::mutex> l (lock);
            // The condition is tested before sleeping, so an end that came earlier is not missed.
            // After ten seconds the answer is false and a hang becomes a failed test.
            return changed.wait_for (l, std::chrono::seconds (10), [&] { return ends.size() >= n; });
        }

        // Every method here takes it. The tests read the vectors without it, but only after
        // waiting for the last end they expect, when no post is left to add to them.
        std::mutex lock;
        std::condition_variable changed;
        std::vector<Bytes> written;
        std::vector<std::thread::id> threads;
        std::vector<std::pair<uint64_t, bool>> ends;
    };

    Bytes padded (Bytes report)
    {
        report.resize (ReportWriter::maxReportSize, 0);
        return report;
    }
} // namespace

TEST (ReportWriter, WritesEachReportWholeOnAThreadOfItsOwnAndTellsItsTicketAndOutcome)
{
    Log log; // outlives the writer, whose thread tells it
    ReportWriter writer;

    // A write of a report starting 0xEE fails.
    const auto write = [&] (uint8_t* r)
    {
        log.wrote (r);
        return r[0] != 0xEE;
    };
    const auto done = [&] (uint64_t ticket, bool ok) { log.ended (ticket, ok); };

    // A short report, one whose write fails, and one of the full size, the longest that post
    // takes.
    const std::vector<Bytes> reports { { 0xF0, 1, 2, 3 }, { 0xEE, 9 }, padded ({ 0xF3, 7 }) };
    std::vector<uint64_t> tickets;

    for (size_t i = 0; i < reports.size(); ++i)
    {
        tickets.push_back (writer.post (write, done, reports[i].data(), (int) reports[i].size()));
        // Posting again as soon as an end is told also checks that the writer is free by then; a
        // refusal would put a 0 among the tickets.
        ASSERT_TRUE (log.waitForEnds (i + 1)) << i;
    }

    EXPECT_EQ (tickets, (std::vector<uint64_t> { 1, 2, 3 }));
    ASSERT_EQ (log.written.size(), reports.size());

    for (size_t i = 0; i < reports.size(); ++i)
    {
        EXPECT_EQ (log.written[i], padded (reports[i])) << i;
        EXPECT_EQ (log.ends[i].first, tickets[i]) << i;
        EXPECT_EQ (log.ends[i].second, reports[i][0] != 0xEE) << i;
        EXPECT_NE (log.threads[i], std::this_thread::get_id()) << i;
        EXPECT_EQ (log.threads[i], log.threads[0]) << "one thread for every write";
    }

    EXPECT_FALSE (writer.isBusy());
}

TEST (ReportWriter, RefusesAPostWhileAWriteIsUnderWayAndTakesOneFromTheWritesEnd)
{
    Log log; // outlives the writer, whose thread tells it
    ReportWriter writer;
    std::atomic<bool> release { false };
    std::atomic<uint64_t> chained { 0 };

    const auto write = [&] (uint8_t* r)
    {
        while (r[0] == 0xA0 && ! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        log.wrote (r);
        return true;
    };

    const uint8_t a[] = { 0xA0 }, b[] = { 0xB0 }, c[] = { 0xC0 };
    // Declared apart from its lambda, which passes done itself to the nested post.
    std::function<void (uint64_t, bool)> done;
    done = [&] (uint64_t ticket, bool ok)
    {
        // The first write's end posts the next report, as the transfer's
        // worker may as soon as it has been told.
        if (ticket == 1)
            chained = writer.post (write, done, c, 1);

        log.ended (ticket, ok);
    };

    ASSERT_EQ (writer.post (write, done, a, 1), 1u);
    EXPECT_TRUE (writer.isBusy());
    // The first write cannot end before release is set, so this post meets a busy writer however
    // late the thread starts.
    EXPECT_EQ (writer.post (write, done, b, 1), 0u) << "taken while a write was under way";

    release = true;
    ASSERT_TRUE (log.waitForEnds (2));
    writer.waitUntilIdle();

    // 2 and not 3: the refused post used up no ticket.
    EXPECT_EQ (chained.load(), 2u) << "refused at the write's end";
    ASSERT_EQ (log.written.size(), 2u);
    EXPECT_EQ (log.written[0], padded ({ 0xA0 }));
    EXPECT_EQ (log.written[1], padded ({ 0xC0 }));
}

TEST (ReportWriter, RefusesBadReportsAndEveryPostAfterACancelUntilReset)
{
    Log log; // outlives the writer, whose thread tells it
    ReportWriter writer;
    const auto write = [&] (uint8_t* r)
    {
        log.wrote (r);
        return true;
    };
    const auto done = [&] (uint64_t ticket, bool ok) { log.ended (ticket, ok); };
    // One byte longer than allowed, so that even the oversized length below stays within the
    // array.
    const uint8_t report[ReportWriter::maxReportSize + 1] { 0xF2 };

    EXPECT_EQ (writer.post (write, done, nullptr, 1), 0u);
    EXPECT_EQ (writer.post (write, done, report, 0), 0u);
    EXPECT_EQ (writer.post (write, done, report, ReportWriter::maxReportSize + 1), 0u);

    writer.cancel();
    EXPECT_EQ (writer.post (write, done, report, 1), 0u);

    writer.reset();
    EXPECT_NE (writer.post (write, done, report, 1), 0u);
    ASSERT_TRUE (log.waitForEnds (1));
    // One write in all: none of the refused posts reached the write function.
    EXPECT_EQ (log.written.size(), 1u);
}

TEST (ReportWriter, GoesOnlyOnceAHeldWriteIsBack)
{
    std::atomic<bool> back { false };

    {
        // Destroyed at the end of this block while its write still sleeps. The write refers to
        // back, so the destructor has to see it through; back lies outside the block to be read
        // afterwards.
        ReportWriter writer;
        const uint8_t report[] = { 0xF3 };
        ASSERT_NE (writer.post (
                       [&] (uint8_t*)
                       {
                           std::this_thread::sleep_for (std::chrono::milliseconds (200));
                           back = true;
                           return true;
                       },
                       nullptr,
                       report,
                       1),
                   0u);
    }

    EXPECT_TRUE (back) << "the writer went while its write was held";
}
