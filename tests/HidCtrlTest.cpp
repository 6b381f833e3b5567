/*
 * Follows HidCtrl through arrival, input, output, removal and shutdown on a simulated HID
 * platform. Events reach the owner through callbacks while the message loop is pumped, and several
 * tests read the controller's fields inside those callbacks to show that it updates itself before
 * it tells the owner. attachState is 0 with no device, 1 once one is taken and 2 after setData has
 * tried to write; a removal brings it back to 0. setData may also run on a thread of its own, so
 * one test races it against removals.
 */
#include "support/HidTestSupport.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/HidUtil.h"
#include <atomic>
#include <cstring>
#include <thread>

using Op = SimulatedHidPlatform::Op;

namespace
{
    bool allZero (const uint8_t* bytes, size_t n)
    {
        return std::all_of (bytes, bytes + n, [] (uint8_t b) { return b == 0; });
    }

    /** An owner holding the controller the way the update screen does. */
    struct Owner : public RecordingHandler
    {
        // Called in the body, when ctrl and the handler base are already constructed. The result
        // is only stored, because one test expects a refusal and the others check it themselves.
        Owner() { started = ctrl.initialize (this, 1); }
        // Ends the events before any part of the owner is destroyed.
        ~Owner() { ctrl.finalize(); }

        HidCtrl ctrl;
        bool started = false;
    };

    /** The transfer thread at its most eager: setData in a loop until stopped. */
    struct ContinuousWriter
    {
        // The thread keeps a reference to ctrl, so a writer must be declared after the controller
        // it uses; it is then destroyed, and its thread joined, first.
        explicit ContinuousWriter (HidCtrl& ctrl)
            : thread (
                [this, &ctrl]
                {
                    uint8_t report[64] { 0xF3 };

                    while (! stopRequested)
                    {
                        if (ctrl.setData (report, 64))
                            ++written;
                        else
                            ++refused;
                    }
                })
        {
        }

        // Also covers a test that a failed ASSERT leaves early: destroying a std::thread that is
        // still joinable would terminate the process.
        ~ContinuousWriter() { stop(); }

        void stop()
        {
            stopRequested = true;

            // After an explicit stop the destructor calls this again; the thread is then no longer
            // joinable and a second join would throw.
            if (thread.joinable())
                thread.join();
        }

        std::atomic<bool> stopRequested { false };
        std::atomic<int> written { 0 }, refused { 0 };
        std::thread thread; // declared last: starts once the counters exist
    };
} // namespace

//==============================================================================
using HidCtrlAttach = SimulatedHidTest;

TEST_F (HidCtrlAttach, DevicePresentAtStartIsTakenWithoutAnnouncement)
{
    platform.plug (hidDevice (mixerLocation, 0x0105));
    Owner owner;

    ASSERT_TRUE (owner.started);
    EXPECT_EQ (owner.ctrl.attachState, 1);
    // The hex digits of 0x0105 are read as decimal ones, giving 105 and not 261.
    EXPECT_EQ (owner.ctrl.version, 105);
    EXPECT_TRUE (allZero (owner.ctrl.report, 64));
    EXPECT_EQ (owner.ctrl.reportLength, 0u);

    pumpMessages (50);
    EXPECT_EQ (owner.matchings, 0);
}

TEST_F (HidCtrlAttach, ArrivalIsRecordedBeforeTheOwnerHears)
{
    Owner owner;
    ASSERT_TRUE (owner.started);
    EXPECT_EQ (owner.ctrl.attachState, 0);
    EXPECT_EQ (owner.ctrl.version, 0);

    // The controller reports neither value in this test, so a callback that never ran could not
    // pass the checks.
    int stateHeard = -1, versionHeard = -1;
    owner.onMatching = [&]
    {
        stateHeard = owner.ctrl.attachState;
        versionHeard = owner.ctrl.version;
    };

    platform.plug (hidDevice (mixerLocation, 0x0209));
    ASSERT_TRUE (pumpUntil ([&] { return owner.matchings == 1; }));

    EXPECT_EQ (stateHeard, 1);
    EXPECT_EQ (versionHeard, 209);
    EXPECT_EQ (owner.ctrl.reportLength, 0u);
}

TEST_F (HidCtrlAttach, RemovalClearsTheSnapshotBeforeTheOwnerHears)
{
    const int id = platform.plug (hidDevice (mixerLocation, 0x0105));
    Owner owner;
    pumpMessages();

    uint8_t report[64];
    std::memset (report, 0xA5, sizeof (report));
    platform.injectInput (id, report, sizeof (report));
    ASSERT_TRUE (pumpUntil ([&] { return owner.inputs == 1; }));
    ASSERT_TRUE (owner.ctrl.setData (report, 64));
    // By now every field the removal must clear is non-zero: state 2, version 105, length 64 and
    // bytes of 0xA5.
    ASSERT_EQ (owner.ctrl.attachState, 2);

    bool clearedWhenHeard = false;
    owner.onRemoval = [&]
    {
        clearedWhenHeard = owner.ctrl.attachState == 0 && owner.ctrl.version == 0 && owner.ctrl.reportLength == 0
                           && allZero (owner.ctrl.report, 64);
    };

    platform.unplug (id);
    ASSERT_TRUE (pumpUntil ([&] { return owner.removals == 1; }));
    EXPECT_TRUE (clearedWhenHeard);
    EXPECT_FALSE (owner.ctrl.setData (report, 64));
}

//==============================================================================
using HidCtrlInput = SimulatedHidTest;

TEST_F (HidCtrlInput, ReportKeepsTheBytesAShorterReportDoesNotCarry)
{
    const int id = platform.plug (hidDevice (mixerLocation));
    Owner owner;
    pumpMessages();

    uint8_t longReport[64], shortReport[10];
    std::memset (longReport, 0x11, sizeof (longReport));
    std::memset (shortReport, 0x22, sizeof (shortReport));

    // What the owner sees during each call, as it copies at once.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> seen;
    // Copies the bytes, since the next report is written into the same buffer.
    owner.onInput = [&] {
        seen.push_back ({ owner.ctrl.reportLength, std::vector<uint8_t> (owner.ctrl.report, owner.ctrl.report + 64) });
    };

    std::vector<uint8_t> oversized (100, 0x33);
    // Byte 70 lies past the 64 that are kept. The last check expects 0x33 throughout, so this byte
    // would show if the wrong part of the report were taken.
    oversized[70] = 0x44;

    platform.injectInput (id, longReport, sizeof (longReport));
    platform.injectInput (id, shortReport, sizeof (shortReport));
    platform.injectInput (id, shortReport, 0);
    platform.injectInput (id, oversized.data(), oversized.size());
    ASSERT_TRUE (pumpUntil ([&] { return owner.inputs == 4; }));

    ASSERT_EQ (seen.size(), 4u);
    EXPECT_EQ (seen[0].first, 64u);
    EXPECT_EQ (seen[0].second, std::vector<uint8_t> (64, 0x11));

    EXPECT_EQ (seen[1].first, 10u);
    auto expected = std::vector<uint8_t> (64, 0x11);
    std::fill (expected.begin(), expected.begin() + 10, 0x22);
    EXPECT_EQ (seen[1].second, expected);

    // An empty report still reaches the owner and changes no byte.
    EXPECT_EQ (seen[2].first, 0u);
    EXPECT_EQ (seen[2].second, expected);

    EXPECT_EQ (seen[3].first, 64u);
    EXPECT_EQ (seen[3].second, std::vector<uint8_t> (64, 0x33));
}

//==============================================================================
using HidCtrlOutput = SimulatedHidTest;

TEST_F (HidCtrlOutput, SetDataWritesOnlyWhileAttachedAndMarksTheStateEvenOnFailure)
{
    Owner owner;
    uint8_t report[64] { 0xF0 };

    EXPECT_FALSE (owner.ctrl.setData (report, 64));
    EXPECT_EQ (owner.ctrl.attachState, 0);
    EXPECT_EQ (platform.countCalls (Op::setReport), 0);

    const int id = platform.plug (hidDevice (mixerLocation));
    ASSERT_TRUE (pumpUntil ([&] { return owner.matchings == 1; }));
    ASSERT_EQ (owner.ctrl.attachState, 1);

    platform.setWriteStatus (id, -1);
    EXPECT_FALSE (owner.ctrl.setData (report, 64));
    // The state records that a write was tried, not that it succeeded.
    EXPECT_EQ (owner.ctrl.attachState, 2);
    EXPECT_EQ (platform.countCalls (Op::setReport, id), 1);

    platform.setWriteStatus (id, 0);
    EXPECT_TRUE (owner.ctrl.setData (report, 64));
    EXPECT_EQ (platform.getWrites (id).back(), std::vector<uint8_t> (report, report + 64));
}

TEST_F (HidCtrlOutput, WritesRacingRemovalsNeverReachADeviceThatWasLetGo)
{
    constexpr int cycles = 100;
    int id = platform.plug (hidDevice (mixerLocation));
    Owner owner;
    ASSERT_EQ (owner.ctrl.attachState, 1);
    pumpMessages();

    // Or-ing the states keeps a non-zero one from any cycle, so a single check at the end covers
    // all 100.
    int stateAtRemoval = 0;
    owner.onRemoval = [&] { stateAtRemoval |= owner.ctrl.attachState; };

    ContinuousWriter writer (owner.ctrl);

    int stateAfterRemoval = 0;

    for (int i = 0; i < cycles; ++i)
    {
        // Every other time the device takes writes until it is let go.
        platform.unplug (id, i % 2 == 0);
        ASSERT_TRUE (pumpUntil ([&] { return owner.removals == i + 1; }));
        pumpMessages (1);
        // Catches a write that marks the state as 2 after the removal has set it to 0.
        stateAfterRemoval |= owner.ctrl.attachState; // the writer is still going

        id = platform.plug (hidDevice (mixerLocation));
        // The mixer present at the start was not announced, so the first replug, at i = 0, is
        // matching number 1.
        ASSERT_TRUE (pumpUntil ([&] { return owner.matchings == i + 1; }));
        pumpMessages (1);
    }

    writer.stop();

    EXPECT_EQ (platform.getWritesOutsideHold(), 0);
    EXPECT_EQ (stateAtRemoval, 0);
    EXPECT_EQ (stateAfterRemoval, 0);
    // Both counts must be above zero, or the writer met only one side of the race and the checks
    // above would prove little.
    EXPECT_GT (writer.written.load(), 0);
    EXPECT_GT (writer.refused.load(), 0);
}

//==============================================================================
using HidCtrlLifecycle = SimulatedHidTest;

TEST_F (HidCtrlLifecycle, SecondControllerIsRefusedAndTheFirstKeepsItsDevice)
{
    const int id = platform.plug (hidDevice (mixerLocation));
    Owner first;
    ASSERT_EQ (first.ctrl.attachState, 1);
    pumpMessages();

    {
        // The inner scope also runs the refused controller's finalize before the checks on the
        // first one.
        Owner second;
        EXPECT_FALSE (second.started);
        EXPECT_EQ (second.ctrl.hidUtil, nullptr);
        EXPECT_EQ (second.ctrl.attachState, 0);

        uint8_t report[64] { 0xF0 };
        EXPECT_FALSE (second.ctrl.setData (report, 64));
    }

    // The refused one gave up nothing that belongs to the first.
    EXPECT_EQ (platform.countCalls (Op::releaseManager), 0);
    EXPECT_EQ (platform.countCalls (Op::releaseDeviceList), 0);
    EXPECT_TRUE (platform.isHeld (id));

    const uint8_t reply[64] { 0xF8 };
    platform.injectInput (id, reply, sizeof (reply));
    ASSERT_TRUE (pumpUntil ([&] { return first.inputs == 1; }));
    EXPECT_EQ (first.ctrl.report[0], 0xF8);
}

TEST_F (HidCtrlLifecycle, FinalizeTwiceIsHarmlessAndStopsEveryEvent)
{
    const int id = platform.plug (hidDevice (mixerLocation));
    RecordingHandler owner;

    {
        HidCtrl ctrl;
        ASSERT_TRUE (ctrl.initialize (&owner, 1));
        pumpMessages();

        const uint8_t report[64] { 0xF9 };
        // Not pumped before finalize, so a report still on its way must be dropped as well; the
        // empty event list below checks it.
        platform.injectInput (id, report, sizeof (report));
        ctrl.finalize();
        ctrl.finalize();

        EXPECT_EQ (ctrl.hidUtil, nullptr);
        EXPECT_FALSE (platform.hasRegistration (id));
        EXPECT_EQ (platform.countCalls (Op::registerMatching), 2); // armed, then withdrawn
    } // destruction finalizes once more

    platform.plug (hidDevice (mixerLocation + 1));
    platform.unplug (id);
    pumpMessages (50);

    EXPECT_TRUE (owner.events.empty());
    // Three finalize calls, the destructor's included, release the manager once.
    EXPECT_EQ (platform.countCalls (Op::releaseManager), 1);

    // The service can be started again afterwards.
    Owner next;
    EXPECT_TRUE (next.started);
    // The device plugged at mixerLocation + 1 is still there, so the new controller takes it
    // inside initialize.
    EXPECT_EQ (next.ctrl.attachState, 1);
}
