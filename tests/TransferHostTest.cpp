#include "support/Packages.h"
#include "support/TempFolder.h"
#include "simulation/MixerProtocol.h"
#include "update/Sequence.h"
#include "update/Transfer.h"
#include <gtest/gtest.h>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

// The transfer on its own, driven through its host: the mixer's side is the
// checking protocol model, answering each report as it is written. No window,
// no message loop.
namespace
{
    using Step = MixerProtocol::Step;
    using Action = MixerProtocol::Fault::Action;

    /** The package's announcement as the updater makes it at start-up. */
    Transfer::Announcement announce (const TempFolder& folder)
    {
        const auto package = UpdPackage::parseFile (folder / UpdPackage::preferredFileName);
        Transfer::Announcement a;
        a.version = package.version;
        a.payloadSize = package.payloadSize;
        a.packageFolder = folder.get();

        for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
        {
            a.write[i] = package.blocks[i].write;
            a.length[i] = package.blocks[i].length;
            a.crc[i] = package.blocks[i].crc;
        }

        return a;
    }

    /** What the transfer asked of its host, in order. */
    struct Event
    {
        enum class Kind
        {
            report,
            sequence,
            progress
        } kind;

        uint8_t code = 0; // report: its command
        int sequence = -1;
        double progress = 0.0;
        std::array<uint8_t, 64> reply {}; // report: what the mixer answered, if it did
        bool replied = false;
    };

    /** The host: every report goes to the protocol model, whose reply is handed
        back at once. onReport may replace what happens to a report. */
    class MixerHost final : public Transfer::Host
    {
    public:
        MixerHost (Transfer& t, MixerProtocol::Config config)
            : transfer (t)
            , protocol (std::move (config))
        {
        }

        bool writeReport (uint8_t* report) override
        {
            if (onReport != nullptr && ! onReport (report))
            {
                record ({ Event::Kind::report, report[0] });
                return true; // written, but the mixer never answers
            }

            const std::lock_guard<std::mutex> l (lock);
            Event e { Event::Kind::report, report[0] };
            const auto response = protocol.handleReport (report, 64);

            if (response.reply.has_value())
            {
                e.reply = *response.reply;
                e.replied = true;
                transfer.handOverReply (e.reply.data(), 64);
            }

            events.push_back (e);
            return ! writesFail;
        }

        void requestSequence (int s) override { record ({ Event::Kind::sequence, 0, s }); }
        void setProgress (double p) override { record ({ Event::Kind::progress, 0, -1, p }); }

        std::vector<Event> getEvents() const
        {
            const std::lock_guard<std::mutex> l (lock);
            return events;
        }

        int lastSequence() const
        {
            int last = -1;

            for (auto& e : getEvents())
                if (e.kind == Event::Kind::sequence)
                    last = e.sequence;

            return last;
        }

        int reportsOf (uint8_t code) const
        {
            const auto all = getEvents();
            return (int) std::count_if (all.begin(),
                                        all.end(),
                                        [code] (const Event& e)
                                        { return e.kind == Event::Kind::report && e.code == code; });
        }

        template <typename Fn>
        auto inspect (Fn&& fn) const
        {
            const std::lock_guard<std::mutex> l (lock);
            return fn (static_cast<const MixerProtocol&> (protocol));
        }

        /** False: the report counts as written but goes nowhere. */
        std::function<bool (const uint8_t* report)> onReport;

        /** Every write reports failure, though the mixer got the report and
            its reply is handed over before the write returns. */
        bool writesFail = false;

    private:
        void record (Event e)
        {
            const std::lock_guard<std::mutex> l (lock);
            events.push_back (e);
        }

        Transfer& transfer;
        mutable std::mutex lock;
        MixerProtocol protocol;
        std::vector<Event> events;
    };

    TransferTimeouts quick()
    {
        TransferTimeouts t;
        t.startReplyMs = t.blockStartReplyMs = t.dataReplyMs = t.finishReplyMs = 2000;
        t.finishPauseMs = 1;
        return t;
    }

    class TransferThroughHost : public ::testing::Test
    {
    protected:
        void writePackage (const std::vector<UpdPackage::BlockSpec>& blocks)
        {
            // Copied afresh, not assigned: the framework's assignment of an
            // empty memory block passes a null pointer to memcpy.
            specs.clear();
            specs.insert (specs.end(), blocks.begin(), blocks.end());
            testpkg::writeTo (folder / UpdPackage::preferredFileName, UpdPackage::build (105, blocks));
        }

        /** Runs the transfer to its end on this thread, as the worker does. */
        MixerHost& run (MixerProtocol::Config config = {},
                        TransferTimeouts timeouts = quick(),
                        std::function<bool (const uint8_t*)> onReport = nullptr,
                        std::function<void (Transfer::Announcement&)> adjust = nullptr)
        {
            transfer = std::make_unique<Transfer> (timeouts);
            host = std::make_unique<MixerHost> (*transfer, std::move (config));
            host->onReport = std::move (onReport);
            auto announcement = announce (folder);

            if (adjust != nullptr)
                adjust (announcement);

            transfer->reset();
            transfer->run (*host, announcement);
            return *host;
        }

        /** Three written blocks: 3, 1 and 2 chunks. */
        static std::vector<UpdPackage::BlockSpec> smallBlocks()
        {
            return { testpkg::block (130, true, 1), testpkg::block (10, true, 2), testpkg::block (70, true, 3) };
        }

        TempFolder folder;
        std::vector<UpdPackage::BlockSpec> specs;
        std::unique_ptr<MixerHost> host; // outlives the transfer, which writes through it
        std::unique_ptr<Transfer> transfer;
    };
} // namespace

//==============================================================================
TEST (TransferLimits, TheDefaultsAreTheProtocolsOwn)
{
    // Written out here, not taken from the code under test.
    struct Limit
    {
        const char* wait;
        int TransferTimeouts::*field;
        int ms;
    };

    const Limit limits[] = {
        { "reply to the start report", &TransferTimeouts::startReplyMs, 10000 },
        { "reply to a block start report", &TransferTimeouts::blockStartReplyMs, 10000 },
        { "reply to each data report", &TransferTimeouts::dataReplyMs, 180000 },
        { "reply to each finish report", &TransferTimeouts::finishReplyMs, 10000 },
        { "pause after a 0xF7 or 0xFC reply", &TransferTimeouts::finishPauseMs, 100 },
        { "one report write", &TransferTimeouts::writeMs, 1000 },
    };

    const TransferTimeouts defaults;

    for (const auto& limit : limits)
        EXPECT_EQ (defaults.*(limit.field), limit.ms) << limit.wait;
}

//==============================================================================
TEST_F (TransferThroughHost, CompletesAndTheMixerGetsEveryByte)
{
    writePackage ({ testpkg::block (130, true, 1), testpkg::block (0, true, 2), testpkg::block (9, false, 3) });
    auto& h = run();

    EXPECT_EQ (h.lastSequence(), SEQ_COMPLETE);
    h.inspect (
        [&] (const MixerProtocol& p)
        {
            EXPECT_TRUE (p.getViolations().empty());
            EXPECT_TRUE (p.isBlockComplete (1));
            const auto& received = p.getBlockData (1);
            ASSERT_EQ (received.size(), specs[0].data.getSize());
            EXPECT_TRUE (
                std::equal (received.begin(), received.end(), static_cast<const uint8_t*> (specs[0].data.getData())));
            EXPECT_TRUE (p.getBlockData (3).empty());
        });
}

TEST_F (TransferThroughHost, BusyMixerIsPolledUntilItFinishes)
{
    writePackage (smallBlocks());
    MixerProtocol::Config config;
    config.busyReplies = 5;
    config.lastChunkReply = 0xFE;
    auto& h = run (config);

    EXPECT_EQ (h.lastSequence(), SEQ_COMPLETE);
    EXPECT_EQ (h.inspect ([] (const MixerProtocol& p) { return p.getFinishReports(); }), 6);
}

TEST_F (TransferThroughHost, FailureAfterEarlierFailureStillEndsInError)
{
    // The data fails; the finish phase runs and the mixer says it finished.
    writePackage (smallBlocks());
    MixerProtocol::Config config;
    config.faults = { { Step::chunk (1, 0), Action::noReply } };
    auto t = quick();
    t.dataReplyMs = 300;
    auto& h = run (config, t);

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    h.inspect ([] (const MixerProtocol& p) { EXPECT_EQ (p.getReplies().back()[0], 0xFC); });
}

TEST_F (TransferThroughHost, ZeroPayloadSendsNothing)
{
    writePackage (smallBlocks());
    auto& h = run ({}, quick(), nullptr, [] (Transfer::Announcement& a) { a.payloadSize = 0; });

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_EQ (h.reportsOf (0xF0), 0);
    h.inspect ([] (const MixerProtocol& p) { EXPECT_TRUE (p.getReports().empty()); });
}

//==============================================================================
// A chunk that is not the last of its block takes 0xF9 and nothing else: any
// other code (or none at all, 0x00 as a wake-up without a reply reads) is a
// failure, after which the finish phase runs and the end is the error.
class DataReplyCodes : public TransferThroughHost, public ::testing::WithParamInterface<int>
{
};

TEST_P (DataReplyCodes, OnAChunkBeforeTheLastFailAfterTheFinishPhase)
{
    const auto code = (uint8_t) GetParam();
    writePackage ({ testpkg::block (62 * 3, true, 1), testpkg::block (10, true, 2) });

    MixerProtocol::Config config;
    config.faults = { { Step::chunk (1, 1), Action::replyCode, code } };
    auto& h = run (config);

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_EQ (h.reportsOf (0xF3), 2) << "no chunk after the wrong reply";
    EXPECT_EQ (h.reportsOf (0xF1), 1) << "no block after the wrong reply";
    EXPECT_GE (h.reportsOf (0xF2), 1) << "the finish phase runs";
}

INSTANTIATE_TEST_SUITE_P (
    EveryCodeButF9,
    DataReplyCodes,
    ::testing::Values (0x00, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF),
    [] (const auto& p) { return "code" + juce::String::toHexString (p.param).toStdString(); });

//==============================================================================
TEST_F (TransferThroughHost, TheBarLagsOneReplyBehindInTheDataAndFollowsEachFinishReply)
{
    writePackage ({ testpkg::block (62 * 4, true, 1), testpkg::block (70, true, 2) });

    MixerProtocol::Config config;
    config.busyReplies = 2;
    auto& h = run (config);
    ASSERT_EQ (h.lastSequence(), SEQ_COMPLETE);

    // Before each data report the bar shows the percent of the data reply
    // before it (none yet: 0); after each finish reply, that reply's own.
    double lastDataPercent = 0.0;
    std::optional<double> shown;
    int dataReports = 0, finishReplies = 0;
    std::optional<double> owedFinishPercent;

    for (const auto& e : h.getEvents())
    {
        if (e.kind == Event::Kind::progress)
        {
            shown = e.progress;

            if (owedFinishPercent.has_value())
            {
                EXPECT_DOUBLE_EQ (e.progress, *owedFinishPercent) << "finish reply " << finishReplies;
                owedFinishPercent.reset();
            }

            continue;
        }

        if (e.kind != Event::Kind::report)
            continue;

        if (e.code == 0xF3)
        {
            ASSERT_TRUE (shown.has_value());
            EXPECT_DOUBLE_EQ (*shown, lastDataPercent) << "data report " << dataReports;
            ASSERT_TRUE (e.replied);
            lastDataPercent = e.reply[1] / 100.0;
            ++dataReports;
        }
        else if (e.code == 0xF2)
        {
            EXPECT_FALSE (owedFinishPercent.has_value()) << "a finish reply that never reached the bar";
            ASSERT_TRUE (e.replied);
            owedFinishPercent = e.reply[1] / 100.0;
            ++finishReplies;
        }
    }

    EXPECT_EQ (dataReports, 6);
    EXPECT_EQ (finishReplies, 3);
    EXPECT_FALSE (owedFinishPercent.has_value());

    // The data replies' percents differ from one another, so a bar that
    // showed each reply at once would have failed the checks above.
    std::set<int> percents;

    for (const auto& e : h.getEvents())
        if (e.kind == Event::Kind::report && e.code == 0xF3)
            percents.insert (e.reply[1]);

    EXPECT_GE (percents.size(), 3u);
}

//==============================================================================
// A removal and a re-attach while the worker waits for a block start reply
// end the transfer: the mixer that took the start report is not the one that
// would get the rest. Skipping the block instead would go on to complete.
TEST_F (TransferThroughHost, AMixerChangeWhileWaitingForABlockStartReplyEndsInErrorNotASkip)
{
    writePackage ({ testpkg::block (100, true, 1), testpkg::block (100, true, 2), testpkg::block (100, true, 3) });

    TransferTimeouts patient = quick();
    patient.blockStartReplyMs = 600000; // only the device events can end that wait
    bool changed = false;

    auto& h = run ({},
                   patient,
                   [&] (const uint8_t* report)
                   {
                       if (report[0] != 0xF1 || report[1] != 2 || changed)
                           return true;

                       // Removed and attached again before any reply.
                       changed = true;
                       transfer->deviceChanged();
                       transfer->deviceChanged();
                       return false;
                   });

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_EQ (h.reportsOf (0xF1), 2) << "no block start after the change";
    EXPECT_GE (h.reportsOf (0xF2), 1);
    h.inspect ([] (const MixerProtocol& p) { EXPECT_TRUE (p.getBlockData (3).empty()); });
}

//==============================================================================
// The reply can come before its write returns; it is taken only once the
// write is known to have gone out.
TEST_F (TransferThroughHost, AReplyThatCameWhileItsWriteFailedIsNotTaken)
{
    writePackage (smallBlocks());
    transfer = std::make_unique<Transfer> (quick());
    host = std::make_unique<MixerHost> (*transfer, MixerProtocol::Config {});
    host->writesFail = true;

    transfer->reset();
    transfer->run (*host, announce (folder));

    EXPECT_EQ (host->lastSequence(), SEQ_ERROR);
    EXPECT_EQ (host->reportsOf (0xF0), 1);
    EXPECT_EQ (host->reportsOf (0xF1), 0) << "the start's reply was taken";
    EXPECT_EQ (host->reportsOf (0xF2), 0) << "no finish after a start that failed";
}

// A write the operating system holds on to: it counts as a write that failed
// once the write limit has passed, so every end of the failure table holds,
// and a stop ends the worker at once even while it waits for that write.
class StuckWrites : public TransferThroughHost
{
protected:
    static constexpr int stuckMs = 3000;

    ~StuckWrites() override
    {
        // The host outlives every write that was still held.
        if (transfer != nullptr)
            transfer->waitForWrites();
    }
};

TEST_F (StuckWrites, AHeldStartReportIsAFailedWriteAfterTheLimit)
{
    writePackage ({ testpkg::block (100, true, 1) });

    TransferTimeouts t = quick();
    t.writeMs = 200;
    const auto before = std::chrono::steady_clock::now();

    auto& h = run ({},
                   t,
                   [] (const uint8_t* report)
                   {
                       if (report[0] == 0xF0)
                           std::this_thread::sleep_for (std::chrono::milliseconds (stuckMs));
                       return true;
                   });

    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_EQ (h.reportsOf (0xF2), 0) << "no finish after a start that failed";
    EXPECT_LT (took, std::chrono::milliseconds (stuckMs / 2));
}

TEST_F (StuckWrites, AHeldDataReportFailsAndTheFinishReportFailsAtOnceWhileItIsStillHeld)
{
    writePackage ({ testpkg::block (62 * 3, true, 1) });

    TransferTimeouts t = quick();
    t.writeMs = 200;
    const auto before = std::chrono::steady_clock::now();

    auto& h = run ({},
                   t,
                   [] (const uint8_t* report)
                   {
                       if (report[0] == 0xF3)
                           std::this_thread::sleep_for (std::chrono::milliseconds (stuckMs));
                       return true;
                   });

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (stuckMs / 2));

    // The held chunk is the only data report; the finish report never got to
    // the host, since the write before it was still held.
    transfer->waitForWrites();
    EXPECT_EQ (h.reportsOf (0xF3), 1);
    EXPECT_EQ (h.reportsOf (0xF2), 0);
}

TEST_F (StuckWrites, AStopEndsTheWorkerAtOnceWhileAWriteIsHeld)
{
    writePackage ({ testpkg::block (100, true, 1) });

    TransferTimeouts t = quick();
    t.writeMs = 600000; // only the stop can end the wait for the write
    std::atomic<bool> holding { false };
    transfer = std::make_unique<Transfer> (t);
    host = std::make_unique<MixerHost> (*transfer, MixerProtocol::Config {});
    host->onReport = [&] (const uint8_t*)
    {
        holding = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (stuckMs));
        return true;
    };

    transfer->reset();
    std::atomic<bool> ended { false };
    std::thread worker (
        [&]
        {
            transfer->run (*host, announce (folder));
            ended = true;
        });

    while (! holding)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const auto before = std::chrono::steady_clock::now();
    transfer->stop();

    while (! ended && std::chrono::steady_clock::now() - before < std::chrono::milliseconds (stuckMs))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_TRUE (ended.load()) << "the worker still waited for the held write";
    worker.join();
    EXPECT_EQ (host->lastSequence(), SEQ_ERROR);
}
