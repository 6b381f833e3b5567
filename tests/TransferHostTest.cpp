#include "support/TransferHost.h"
#include <set>

using namespace transferhost;

namespace
{
    using Step = MixerProtocol::Step;
    using Action = MixerProtocol::Fault::Action;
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
            blockchecks::expectDelivered (p, 1, specs[0]);
            blockchecks::expectDelivered (p, 3, specs[2]);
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
        if (e.kind == transferhost::Event::Kind::progress)
        {
            shown = e.progress;

            if (owedFinishPercent.has_value())
            {
                EXPECT_DOUBLE_EQ (e.progress, *owedFinishPercent) << "finish reply " << finishReplies;
                owedFinishPercent.reset();
            }

            continue;
        }

        if (e.kind != transferhost::Event::Kind::report)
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
        if (e.kind == transferhost::Event::Kind::report && e.code == 0xF3)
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

//==============================================================================
TEST_F (TransferThroughHost, PackageGoneBeforeTheBlocksEndsInErrorAfterFinishing)
{
    writePackage (smallBlocks());
    MixerProtocol::Config config;
    config.faults = { { Step::startReport(), Action::delay, 0, 150 } };

    // Gone while the start report waits for its reply.
    auto& h = run (config,
                   quick(),
                   [this] (const uint8_t* report)
                   {
                       if (report[0] == 0xF0)
                           (folder / UpdPackage::preferredFileName).deleteFile();
                       return true;
                   });

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_GT (finishReports(), 0);
    h.inspect ([] (const MixerProtocol& p) { EXPECT_TRUE (p.getBlockData (1).empty()); });
}

TEST_F (TransferThroughHost, ASlowMixerStillGetsEveryByteAndCompletes)
{
    // Every reply 50 ms late, under the protocol's own limits.
    writePackage ({ testpkg::block (200, true, 1),
                    testpkg::block (0, true, 2),
                    testpkg::block (63, true, 3),
                    testpkg::block (9, false, 4) });
    MixerProtocol::Config config;
    config.replyDelayMs = 50;
    config.busyReplies = 2;
    auto& h = run (config, TransferTimeouts {});

    EXPECT_EQ (h.lastSequence(), SEQ_COMPLETE);
    EXPECT_EQ (finishReports(), 3);

    expectEveryBlockDelivered();
}

TEST_F (TransferThroughHost, ALateDataReplyIsNeverTakenForTheFinishReply)
{
    // The reply to a data report comes after its wait gave up, while the
    // finish phase waits for the mixer's slower answer to the first finish
    // report. It is no finish reply: the tool polls on until the mixer says
    // it finished, then ends in the error.
    writePackage (smallBlocks());
    MixerProtocol::Config config;
    config.busyReplies = 2;
    config.faults = { { Step::chunk (1, 1), Action::delay, 0, 400 },
                      { Step::finishReport (0), Action::delay, 0, 500 } };

    auto timeouts = quick();
    timeouts.dataReplyMs = 300;
    timeouts.finishReplyMs = 3000;
    auto& h = run (config, timeouts);

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_EQ (finishReports(), 3);
    h.inspect ([] (const MixerProtocol& p) { EXPECT_EQ (p.getReplies().back()[0], 0xFC); });
}

TEST_F (TransferThroughHost, AReportTheNodeRefusesIsAMissingReplyAtOnceNotAWaitForTheLimit)
{
    // Limits far beyond the test's patience: only a wait that ends as soon as
    // its report was not written lets the run end in time.
    writePackage (smallBlocks());
    TransferTimeouts patient;
    patient.startReplyMs = patient.blockStartReplyMs = patient.dataReplyMs = patient.finishReplyMs = 600000;
    prepare ({}, patient).refuseWrites = true;
    auto& h = runPrepared();

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);
    EXPECT_TRUE (h.inspect ([] (const MixerProtocol& p) { return p.getReports().empty(); }));
}
