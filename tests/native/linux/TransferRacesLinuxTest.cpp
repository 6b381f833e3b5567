#include "support/TransferFixture.h"
#include "app/MainWindow.h"
#include <X11/Xlib.h>
#include <atomic>

// Where the worker, the device events and the message loop meet: the end of
// the transfer is final, the transfer runs once, and no write the operating
// system holds on to keeps the window from answering or from going away.
namespace
{
    using Op = SimulatedHidPlatform::Op;

    struct RacePhase
    {
        const char* name;
        uint8_t firstRefused; // writes are refused from the first report of this command on
    };

    void PrintTo (const RacePhase& p, std::ostream* os) { *os << p.name; }
} // namespace

//==============================================================================
// The worker ends at once when a report cannot be written. A removal handled
// after its last request and before that request is applied must neither
// replace the error screen nor bring back Start with a mixer attached again.
class FinalStateRace : public TransferRun, public ::testing::WithParamInterface<RacePhase>
{
protected:
    static TransferTimeouts patientWrites()
    {
        // The hook below decides each write; the write's limit must not.
        auto t = shortTimeouts();
        t.writeMs = 20000;
        return t;
    }
};

TEST_P (FinalStateRace, ARemovalBeforeTheWorkersEndIsAppliedLeavesTheErrorScreenAndNoStart)
{
    const auto phase = GetParam();
    auto& c = ready (smallBlocks(), {}, patientWrites());
    const int id = mixer->getDeviceId();
    const bool endsAtTheStart = phase.firstRefused == 0xF0;

    std::atomic<bool> refusing { false };
    std::atomic<int> startReports { 0 };
    juce::WaitableEvent held;

    // The removal: once the worker has made its last request and ended,
    // before the message loop has applied that request.
    auto removeAfterTheWorkersEnd = [&]
    {
        EXPECT_TRUE (c.waitForThreadToExit (5000));
        mixer->unplug();
        platform.deliverRemovalNow (id);
    };

    platform.setBeforeWrite (
        [&] (int, const uint8_t* report, long) -> std::optional<int>
        {
            if (report[0] == 0xF0)
                ++startReports;

            if (report[0] == phase.firstRefused)
                refusing = true;

            if (! refusing)
                return std::nullopt;

            // After a refused start the worker ends at once; after any other
            // failure it ends with the finish report, which is refused too.
            // The message loop is held from before the worker's last request.
            if (! endsAtTheStart && report[0] == 0xF2)
            {
                juce::MessageManager::callAsync (
                    [&]
                    {
                        held.signal();
                        removeAfterTheWorkersEnd();
                    });
                EXPECT_TRUE (held.wait (5000));
            }

            return -1;
        });

    if (endsAtTheStart)
    {
        // Start's own turn of the message loop lasts until the worker ended:
        // not even its request for the updating screen has been applied.
        c.buttonClicked (c.okButton);
        removeAfterTheWorkersEnd();
    }
    else
    {
        start();
    }

    ASSERT_TRUE (pumpUntil ([&] { return sequence() != SEQ_READY && sequence() != SEQ_UPDATING; }, 5000));
    EXPECT_EQ (sequence(), SEQ_ERROR) << phase.name;

    // The mixer in update mode again: the end stays, and offers no Start.
    platform.setBeforeWrite (nullptr);
    mixer->plug();
    pump (100);
    EXPECT_EQ (sequence(), SEQ_ERROR) << phase.name;
    EXPECT_FALSE (c.okButton->isVisible()) << phase.name;
    EXPECT_TRUE (c.cancelButton->isVisible()) << phase.name;
    EXPECT_FALSE (c.isThreadRunning());
    EXPECT_EQ (startReports.load(), 1) << phase.name;
}

INSTANTIATE_TEST_SUITE_P (EveryPhaseTheWorkerCanEndAtOnce,
                          FinalStateRace,
                          ::testing::Values (RacePhase { "start report refused", 0xF0 },
                                             RacePhase { "block start refused", 0xF1 },
                                             RacePhase { "data report refused", 0xF3 },
                                             RacePhase { "finish report refused", 0xF2 }),
                          [] (const auto& p) { return "phase" + std::to_string (p.index); });

//==============================================================================
TEST_F (TransferRun, TwoStartClicksInOneTurnRunOneCompleteByteExactTransfer)
{
    auto& c = ready (smallBlocks());

    // Both clicks are queued before either is handled: the second finds Start
    // still on screen.
    c.okButton->triggerClick();
    c.okButton->triggerClick();

    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (sequence(), SEQ_COMPLETE);
    EXPECT_EQ (reportsOf (0xF0), 1);
    expectOnlyAnnouncedBytesReceived();

    mixerState (
        [&] (const MixerProtocol& p)
        {
            EXPECT_TRUE (p.getViolations().empty());

            for (int i = 0; i < (int) specs.size(); ++i)
                EXPECT_TRUE (p.isBlockComplete (i + 1)) << i;
        });
}

TEST_F (TransferRun, AStartAfterTheWorkerEndedButBeforeItsEndWasShownStartsNothing)
{
    auto& c = ready (smallBlocks());
    const int id = mixer->getDeviceId();
    platform.setWriteStatus (id, -1);

    // The refused start report ends the worker at once; in the same turn of
    // the message loop Start is still on screen and is clicked again.
    c.buttonClicked (c.okButton);
    ASSERT_TRUE (c.waitForThreadToExit (5000));
    ASSERT_TRUE (c.okButton->isVisible());
    c.buttonClicked (c.okButton);
    c.waitForThreadToExit (5000);

    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (sequence(), SEQ_ERROR);
    EXPECT_EQ (platform.countCalls (Op::setReport, id), 1);
    EXPECT_FALSE (c.okButton->isVisible());
}

//==============================================================================
// A write the operating system holds for seconds (as a USB write may, up to
// its own time-out): the window is never held with it.
class HeldWrite : public TransferRun
{
protected:
    static constexpr int heldMs = 3000;

    ~HeldWrite() override
    {
        // The held write goes on into the platform once it is let go: the
        // platform must still be there.
        component.reset();

        while (writesHeld > 0)
            juce::Thread::sleep (10);
    }

    /** From now on the start report is held for heldMs. */
    void holdStartReports()
    {
        platform.setBeforeWrite (
            [this] (int, const uint8_t* report, long) -> std::optional<int>
            {
                if (report[0] != 0xF0)
                    return std::nullopt;

                ++writesHeld;
                juce::Thread::sleep (heldMs);
                --writesHeld;
                return std::nullopt;
            });
    }

    /** Start, with the protocol's own limits, and the start report held. */
    MainComponent& startWithAHeldWrite()
    {
        auto& c = ready (smallBlocks(), {}, TransferTimeouts {});
        holdStartReports();
        start();
        EXPECT_TRUE (pumpUntil ([this] { return writesHeld > 0; }, 2000));
        heldSince = juce::Time::getMillisecondCounter();
        return c;
    }

    juce::uint32 sinceHeld() const { return juce::Time::getMillisecondCounter() - heldSince; }

    std::atomic<int> writesHeld { 0 };
    juce::uint32 heldSince = 0;
};

TEST_F (HeldWrite, TheOperatingSystemsQuitEndsTheWorkerWithinTwoSeconds)
{
    auto& c = startWithAHeldWrite();

    const auto before = juce::Time::getMillisecondCounter();
    c.quitSequence();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u);
    EXPECT_FALSE (c.isThreadRunning());
    EXPECT_EQ (quits, 1);
    EXPECT_GT (writesHeld.load(), 0) << "the write was not held for the whole quit";
}

TEST_F (HeldWrite, TheErrorScreenShowsAndItsLeaveButtonQuitsWhileTheWriteIsStillHeld)
{
    auto& c = startWithAHeldWrite();

    // The write counts as failed after its limit: the end of a refused start.
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_ERROR; }, 2000));
    EXPECT_GT (writesHeld.load(), 0);
    EXPECT_LT (sinceHeld(), (juce::uint32) heldMs);

    const auto before = juce::Time::getMillisecondCounter();
    click (c.cancelButton);
    EXPECT_EQ (quits, 1);
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u);
}

TEST_F (HeldWrite, ARemovalIsHandledAndTheMessageLoopRunsWhileTheWriteIsHeld)
{
    auto& c = startWithAHeldWrite();

    mixer->unplug();
    bool loopRan = false;
    juce::MessageManager::callAsync ([&] { loopRan = true; });

    ASSERT_TRUE (pumpUntil ([&] { return c.hidCtrl->attachState == 0 && loopRan; }, 2000));
    EXPECT_GT (writesHeld.load(), 0) << "handled only once the write came back";

    // The removal ends the transfer once the write's limit has passed.
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_ERROR; }, 2000));
    EXPECT_GT (writesHeld.load(), 0);
}

namespace
{
    /** When the window leaves the desktop, and whether a write was held then. */
    struct WindowWatch final : public juce::ComponentListener
    {
        WindowWatch (juce::Component& w, const std::atomic<int>& held)
            : window (w)
            , writesHeld (held)
        {
            window.addComponentListener (this);
        }

        ~WindowWatch() override
        {
            if (! deleted)
                window.removeComponentListener (this);
        }

        void componentVisibilityChanged (juce::Component& c) override
        {
            if (! c.isVisible() && goneAt == 0)
            {
                goneAt = juce::Time::getMillisecondCounter();
                heldWhenGone = writesHeld > 0;
            }
        }

        void componentBeingDeleted (juce::Component& c) override
        {
            c.removeComponentListener (this);
            deleted = true;
        }

        juce::Component& window;
        bool deleted = false;
        const std::atomic<int>& writesHeld;
        juce::uint32 goneAt = 0;
        bool heldWhenGone = false;
    };
} // namespace

TEST_F (HeldWrite, TheWindowManagersCloseQuitsAndTheWindowGoesWhileTheWriteIsStillHeld)
{
    writePackage (UpdPackage::build (105, smallBlocks()));
    addMixer().plug();
    pump();

    // Without a window manager some window hints name unknown atoms.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    auto window = std::make_unique<MainWindow>();
    auto& c = *window->getMainComponent();
    c.onQuit = [this] { ++quits; };
    pump();

    click (c.okButton);
    ASSERT_EQ (c.getSequence(), SEQ_READY);
    holdStartReports();
    click (c.okButton);
    ASSERT_TRUE (pumpUntil ([this] { return writesHeld > 0; }, 2000));

    // What the window manager's close reaches the window as.
    const auto before = juce::Time::getMillisecondCounter();
    ASSERT_NE (window->getPeer(), nullptr);
    window->getPeer()->handleUserClosingWindow();
    EXPECT_EQ (quits, 1);
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u);

    // The quit deletes the window: it leaves the screen at once, though its
    // content still waits for the write.
    WindowWatch watch (*window, writesHeld);
    const auto deleting = juce::Time::getMillisecondCounter();
    window.reset();
    ASSERT_NE (watch.goneAt, 0u);
    EXPECT_LT (watch.goneAt - deleting, 2000u);
    EXPECT_TRUE (watch.heldWhenGone);
    EXPECT_EQ (writesHeld.load(), 0) << "the content went while its write was still held";
}
