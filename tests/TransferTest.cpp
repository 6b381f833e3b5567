/*
 * Runs whole updates through the component against a simulated mixer whose faults, skipped blocks
 * and busy replies come from MixerProtocol::Config. The usual path is ready(), which brings the
 * component to SEQ_READY, then start(), which sets its worker thread going, then pumping until the
 * worker has ended or the mixer has seen a certain report. The results are read from sequence()
 * and, through mixerState, from the reports the mixer received. The tests cover complete delivery,
 * failures in each phase, the choice between two package files, and stopping the worker by
 * quitting or by destroying the component.
 */
#include "support/Screens.h"
#include "support/TransferFixture.h"

namespace
{
    using Step = MixerProtocol::Step;
    using Fault = MixerProtocol::Fault;
    using Action = MixerProtocol::Fault::Action;

    // Every length that matters to the chunking: empty but written, one byte,
    // just under, at and over one chunk, two chunks, a large block, and a
    // block that is not to be written.
    std::vector<UpdPackage::BlockSpec> interestingBlocks()
    {
        // A chunk holds 62 bytes, so 63 bytes make chunks of 62 and 1, and 124 bytes make two full
        // ones. The block of 300 * 1024 bytes takes 4955 chunks, the last with 52 bytes. The
        // position in the list matters: the unwritten block is the eighth, which the block start
        // checks below rely on.
        return { testpkg::block (0, true, 1),          testpkg::block (1, true, 2),   testpkg::block (61, true, 3),
                 testpkg::block (62, true, 4),         testpkg::block (63, true, 5),  testpkg::block (124, true, 6),
                 testpkg::block (300 * 1024, true, 7), testpkg::block (77, false, 8), testpkg::block (5, true, 9),
                 testpkg::block (2, true, 10) };
    }
} // namespace

TEST_F (TransferRun, FullUpdateDeliversEveryWrittenBlockByteForByte)
{
    auto& c = ready (interestingBlocks());

    std::vector<double> seen;
    start();
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            // Progress is sampled on every poll, so the list holds values from the whole run.
            // Waiting for the thread to stop as well as for the sequence makes sure that the
            // worker is no longer changing anything when the checks below run.
            seen.push_back (c.transferProgress.load());
            return ! c.isThreadRunning() && sequence() >= SEQ_COMPLETE;
        },
        30000));

    EXPECT_EQ (sequence(), SEQ_COMPLETE);
    EXPECT_FALSE (c.progressBar->isVisible());

    // Progress only ever rises, and ends at the mixer's last percent.
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    // An exact comparison is intended: progress must reach the full value, not merely come close
    // to it.
    EXPECT_DOUBLE_EQ (c.transferProgress.load(), 1.0);

    mixerState (
        [&] (const MixerProtocol& p)
        {
            // The streamed part is evaluated only when the expectation fails, so front() is never
            // called on an empty list.
            EXPECT_TRUE (p.getViolations().empty()) << (int) p.getViolations().front().kind;
            EXPECT_EQ (p.getAnnouncedVersion(), 105);

            // The first report the mixer received must already be the start report, so nothing may
            // be sent ahead of it.
            const auto& start = p.getReports().front();
            EXPECT_EQ (start[0], 0xF0);
            EXPECT_EQ (start[2], 0x06);
            EXPECT_EQ (start[3], 0x90);

            // All ten blocks must be announced, including block 8, which is not to be written: its
            // length of 77 and its CRC are still in the descriptors. The index starts at 0 and the
            // announced number at 1.
            for (int i = 0; i < 10; ++i)
            {
                const auto& blockSpec = specs[(size_t) i];
                const auto& d = p.getDescriptors()[(size_t) i];
                const auto* bytes = static_cast<const uint8_t*> (blockSpec.data.getData());

                EXPECT_EQ (d.number, i + 1);
                EXPECT_EQ (d.write, blockSpec.write) << i;
                EXPECT_EQ (d.length, (uint32_t) blockSpec.data.getSize()) << i;
                EXPECT_EQ (d.crc, UpdPackage::crc16 (bytes, (int64_t) blockSpec.data.getSize())) << i;

                blockchecks::expectDelivered (p, i + 1, blockSpec);
            }

            // One block start per written block, none for the skipped one.
            int blockStarts = 0;
            // Byte 0 of a report is its code and byte 1 of a block start is the block number. The
            // empty block 1 is marked as written, so it gets a start too: ten blocks less the
            // skipped one gives 9.
            for (const auto& r : p.getReports())
                if (r[0] == 0xF1)
                {
                    ++blockStarts;
                    EXPECT_NE (r[1], 8);
                }
            EXPECT_EQ (blockStarts, 9);
        });
}

//==============================================================================
struct FailureCase
{
    const char* name;
    std::vector<Fault> faults;
    // Block numbers, counted from 1, whose block start the mixer answers with a skip. This is a
    // normal answer and not a failure, so the update still completes.
    std::vector<int> skippedBlocks;
    int expected;
    // Tells what the mixer saw, not whether the finish phase ran: after a removal the phase may
    // run without a report arriving.
    bool finishReportsReachTheMixer;
};

// Must be in the same namespace as FailureCase for GoogleTest to find it and print the name.
void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

class TransferFailures : public TransferRun, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (TransferFailures, EndInTheRightState)
{
    const auto& t = GetParam();
    MixerProtocol::Config config;
    config.faults = t.faults;
    config.skippedBlocks = t.skippedBlocks;
    ready (smallBlocks(), config);

    start();
    ASSERT_TRUE (waitForEnd()) << t.name;
    // Gives late messages time to arrive, so that a state which changes again after the end would
    // be caught.
    pump (50);

    EXPECT_EQ (sequence(), t.expected) << t.name;

    // The error screen carries the warning sign, whether the finish phase ran or not.
    EXPECT_EQ (screens::showsWarningIcon (component->createComponentSnapshot (component->getLocalBounds(), true, 1.0f)),
               t.expected == SEQ_ERROR)
        << t.name;

    // A start report that was not properly answered leaves nothing to finish. Once it has been
    // accepted, a failure must still lead to a finish report, unless the mixer is gone.
    if (t.finishReportsReachTheMixer)
        EXPECT_GT (finishReports(), 0) << t.name;
    else
        EXPECT_EQ (finishReports(), 0) << t.name;

    // The end is final: the mixer coming back changes nothing.
    if (! platform.isPresent (mixer->getDeviceId()))
        mixer->plug();
    // For the removal cases the mixer has just been plugged in again, and this gives the component
    // time to notice it before the state is checked once more.
    pump (50);
    EXPECT_EQ (sequence(), t.expected) << t.name;
}

// Steps count blocks from 1 and chunks from 0. Block 1 has 130 bytes, sent as 62, 62 and 6, so
// chunk (1, 2) is its last; block 3 has 70, so chunk (3, 1) is its last. The delay of 600 must
// stay above the start reply limit in force, or that case would succeed. When the mixer is removed
// while finishing, the finish report that triggers the removal has already reached it, hence true.
INSTANTIATE_TEST_SUITE_P (
    Table,
    TransferFailures,
    ::testing::Values (
        FailureCase { "no reply to the start report",
                      { { Step::startReport(), Action::noReply } },
                      {},
                      SEQ_ERROR,
                      false },
        FailureCase { "wrong reply to the start report",
                      { { Step::startReport(), Action::replyCode, 0xF9 } },
                      {},
                      SEQ_ERROR,
                      false },
        FailureCase { "no reply to a block start",
                      { { Step::blockStartOf (2), Action::noReply } },
                      {},
                      SEQ_ERROR,
                      true },
        FailureCase { "a skipping reply to a block start", {}, { 2 }, SEQ_COMPLETE, true },
        FailureCase { "0xF9 to the last chunk",
                      { { Step::chunk (1, 2), Action::replyCode, 0xF9 } },
                      {},
                      SEQ_ERROR,
                      true },
        FailureCase { "0xFB to an earlier chunk",
                      { { Step::chunk (1, 0), Action::replyCode, 0xFB } },
                      {},
                      SEQ_ERROR,
                      true },
        FailureCase { "no reply to a data report", { { Step::chunk (3, 1), Action::noReply } }, {}, SEQ_ERROR, true },
        FailureCase { "no reply to the finish report",
                      { { Step::finishReport (0), Action::noReply } },
                      {},
                      SEQ_ERROR,
                      true },
        FailureCase { "wrong reply to the finish report",
                      { { Step::finishReport (0), Action::replyCode, 0xF8 } },
                      {},
                      SEQ_ERROR,
                      true },
        FailureCase { "a reply to the start later than its limit",
                      { { Step::startReport(), Action::delay, 0, 600 } },
                      {},
                      SEQ_ERROR,
                      false },
        // Once the mixer is gone no finish report reaches it, though the phase runs.
        FailureCase { "removed while starting",
                      { { Step::startReport(), Action::removeDevice } },
                      {},
                      SEQ_ERROR,
                      false },
        FailureCase { "removed at a block start",
                      { { Step::blockStartOf (2), Action::removeDevice } },
                      {},
                      SEQ_ERROR,
                      false },
        FailureCase { "removed during the data",
                      { { Step::chunk (1, 1), Action::removeDevice } },
                      {},
                      SEQ_ERROR,
                      false },
        FailureCase { "removed while finishing",
                      { { Step::finishReport (0), Action::removeDevice } },
                      {},
                      SEQ_ERROR,
                      true }),
    [] (const auto& param)
    {
        // Punctuation is dropped and spaces become underscores to give names GoogleTest accepts,
        // so two cases must not differ in punctuation alone.
        auto name = juce::String (param.param.name)
                        .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
        return name.replaceCharacter (' ', '_').toStdString();
    });

//==============================================================================
TEST_F (TransferRun, MixerReattachedDuringTheTransferEndsInError)
{
    MixerProtocol::Config config;
    config.faults = { { Step::chunk (1, 1), Action::removeDevice } };
    auto& c = ready (smallBlocks(), config);

    start();
    // The removal happens while the worker is sending, so the test has to see the mixer gone
    // before plugging it in; otherwise the two steps could fall in the wrong order.
    ASSERT_TRUE (pumpUntil ([&] { return ! platform.isPresent (mixer->getDeviceId()); }));
    mixer->plug();

    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (sequence(), SEQ_ERROR);
    // The state is checked again once currentVersion reads 105, so that the component handling the
    // returned mixer cannot quietly take it out of the error state.
    ASSERT_TRUE (pumpUntil ([&] { return c.currentVersion == 105; }));
    EXPECT_EQ (sequence(), SEQ_ERROR);
}

TEST_F (TransferRun, AVersionZeroPreferredFileNeverMixesItsTablesIntoTheOther)
{
    // Both files' blocks check out, but the preferred one says version 0.00:
    // the other file is chosen, and what is announced and sent is all its own.
    auto preferred = UpdPackage::build (105, { testpkg::block (300, true, 41), testpkg::block (9, true, 42) });
    // Overwrites the three version digits after the package has been built, so the block data and
    // its CRCs still agree and only the version disqualifies the file. No terminator is copied, as
    // that would spill into the next byte.
    std::memcpy (static_cast<uint8_t*> (preferred.getData()) + 20, "000", 3);
    specs = smallBlocks();
    writePackage (ProductFacts::preferredPackageName, preferred);
    writePackage (ProductFacts::otherPackageName, UpdPackage::build (105, specs));
    addMixer().plug();
    pump();

    auto& c = create();
    // The preferred file has lengths 300 and 9 in these places, so a single entry taken from the
    // wrong file would show.
    EXPECT_EQ (c.blockLength[0], 130u);
    EXPECT_EQ (c.blockLength[1], 10u);
    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);

    start();
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (sequence(), SEQ_COMPLETE);

    expectEveryBlockDelivered();
}

TEST_F (TransferRun, BusyForeverStaysUpdatingUntilQuitThenEndsPromptly)
{
    MixerProtocol::Config config;
    // A negative count makes the mixer answer busy without end, so the finish phase cannot finish
    // by itself.
    config.busyReplies = -1;
    auto& c = ready (smallBlocks(),
                     config,
                     []
                     {
                         // With 100 ms between finish reports, the five awaited below include four
                         // pauses, about 400 ms of being busy. The phase is then clearly repeating
                         // and not just slow to end.
                         auto t = shortTimeouts();
                         t.finishPauseMs = 100;
                         return t;
                     }());

    start();
    ASSERT_TRUE (pumpUntil ([&] { return finishReports() >= 5; }));
    pump (200);
    EXPECT_EQ (sequence(), SEQ_UPDATING);
    EXPECT_TRUE (c.isThreadRunning());

    // quitSequence must return only after the worker has stopped, which is why the thread is
    // checked straight after it with no pumping between. The counter is unsigned, so the
    // difference stays right even if it wraps.
    const auto before = juce::Time::getMillisecondCounter();
    c.quitSequence();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1000u);
    EXPECT_FALSE (c.isThreadRunning());
    EXPECT_EQ (quits, 1);

    // Lets messages still queued from the worker be handled before the state is read. An update
    // that was cut off must count as an error, never as complete.
    pump();
    EXPECT_EQ (sequence(), SEQ_ERROR);
}

//==============================================================================
// A quit must end the worker within a second in every phase, with the
// protocol's own (long) time limits in force.
struct QuitCase
{
    const char* name;
    MixerProtocol::Config config;
    // Must become true once the mixer has received the report that opens the phase, and stay true
    // while the worker waits there, because it is polled.
    std::function<bool (const MixerProtocol&)> inPhase;
    // Replaces only the pause between finish reports; the reply limits keep their defaults.
    int pauseMs;
};

void PrintTo (const QuitCase& c, std::ostream* os) { *os << c.name; }

class TransferQuit : public TransferRun, public ::testing::WithParamInterface<QuitCase>
{
};

TEST_P (TransferQuit, EndsTheWorkerWithinASecond)
{
    const auto& t = GetParam();
    // With short limits a wait could run out by itself within the second, and the test would pass
    // even if quitting interrupted nothing.
    TransferTimeouts timeouts; // the real limits
    timeouts.finishPauseMs = t.pauseMs;
    auto& c = ready (smallBlocks(), t.config, timeouts);

    start();
    ASSERT_TRUE (pumpUntil ([&] { return mixerState (t.inPhase); })) << t.name;
    // The mixer has the report at this point, but the worker may not be waiting yet. The extra
    // time lets it settle into the wait or pause that the quit has to break.
    pump (50);
    // If the worker had already ended, the quit would have nothing to stop and the timing below
    // would prove nothing.
    ASSERT_TRUE (c.isThreadRunning()) << t.name;

    const auto before = juce::Time::getMillisecondCounter();
    c.quitSequence();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1000u) << t.name;
    EXPECT_FALSE (c.isThreadRunning()) << t.name;

    pump();
    EXPECT_EQ (sequence(), SEQ_ERROR) << t.name;
}

namespace
{
    // Takes exactly one fault, as each quit case needs a single point where the mixer goes silent.
    // A busy count of -1 means busy without end.
    MixerProtocol::Config withFault (Fault fault, std::vector<int> skipped = {}, int busy = 0)
    {
        MixerProtocol::Config config;
        config.faults = { fault };
        config.skippedBlocks = std::move (skipped);
        config.busyReplies = busy;
        return config;
    }

    int countCode (const MixerProtocol& p, uint8_t code)
    {
        // Byte 0 is the report code, so the count covers all blocks together: two 0xF3 reports
        // mean that chunks 0 and 1 of block 1 have arrived.
        return (int) std::count_if (
            p.getReports().begin(), p.getReports().end(), [code] (auto& r) { return r[0] == code; });
    }
} // namespace

// Most cases silence the mixer at one step, so the counts compared with == cannot move on. In the
// busy case the pause of 60000 does that instead: the first finish report is answered busy, the
// worker pauses for a minute, and the fault at finish report 3 is never reached. In the last case
// block 1 is skipped, block 2 is sent and the start of block 3 gets no answer, which makes three
// 0xF1 reports.
INSTANTIATE_TEST_SUITE_P (
    Phases,
    TransferQuit,
    ::testing::Values (QuitCase { "waiting for the start reply",
                                  withFault ({ Step::startReport(), Action::noReply }),
                                  [] (const MixerProtocol& p) { return p.hasStarted(); },
                                  100 },
                       QuitCase { "waiting for a block start reply",
                                  withFault ({ Step::blockStartOf (1), Action::noReply }),
                                  [] (const MixerProtocol& p) { return countCode (p, 0xF1) == 1; },
                                  100 },
                       QuitCase { "waiting for a data reply",
                                  withFault ({ Step::chunk (1, 1), Action::noReply }),
                                  [] (const MixerProtocol& p) { return countCode (p, 0xF3) == 2; },
                                  100 },
                       QuitCase { "waiting for a finish reply",
                                  withFault ({ Step::finishReport (0), Action::noReply }),
                                  [] (const MixerProtocol& p) { return p.getFinishReports() == 1; },
                                  100 },
                       QuitCase { "in the pause after a busy reply",
                                  withFault ({ Step::finishReport (3), Action::noReply }, {}, -1),
                                  [] (const MixerProtocol& p) { return p.getFinishReports() == 1; },
                                  60000 },
                       QuitCase { "while skipped blocks are followed by more block starts",
                                  withFault ({ Step::blockStartOf (3), Action::noReply }, { 1 }),
                                  [] (const MixerProtocol& p) { return countCode (p, 0xF1) == 3; },
                                  100 }),
    [] (const auto& param) { return "phase" + std::to_string (param.index); });

TEST_F (TransferRun, DestroyingTheComponentDuringATransferStopsTheWorkerFirst)
{
    MixerProtocol::Config config;
    config.faults = { { Step::chunk (1, 1), Action::noReply } };
    // The default limits are used so that a destructor which merely waited for the reply to time
    // out would be noticed.
    auto& c = ready (smallBlocks(), config, TransferTimeouts {});

    start();
    ASSERT_TRUE (
        pumpUntil ([&] { return mixerState ([] (const MixerProtocol& p) { return countCode (p, 0xF3) == 2; }); }));
    ASSERT_TRUE (c.isThreadRunning());

    const auto before = juce::Time::getMillisecondCounter();
    // The destructor has to stop the worker before the members it uses are gone. The reference c
    // is dangling from here on, so only the elapsed time can be checked.
    component.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 1000u);
}
