#include "support/TransferFixture.h"

// Device events and quits at every point of the exchange, with the protocol's
// own (long) time limits in force: the mixer going away must show the error
// screen within a second wherever it happens, and never be missed.

namespace
{
    using Step = MixerProtocol::Step;
    using Action = MixerProtocol::Fault::Action;

    enum class Phase
    {
        start,
        blockStart,
        data,
        finish
    };

    enum class Event
    {
        removedInsteadOfAReply, // the mixer goes away while a reply is awaited
        removedBetweenRequests, // ... after a reply, before the next report
        reattachedBetweenRequests, // ... and a mixer comes back at once
        quitBetweenRequests
    };

    const char* nameOf (Phase phase)
    {
        switch (phase)
        {
            case Phase::start:
                return "start";
            case Phase::blockStart:
                return "blockStart";
            case Phase::data:
                return "data";
            case Phase::finish:
                return "finish";
        }
        return "";
    }

    const char* nameOf (Event event)
    {
        switch (event)
        {
            case Event::removedInsteadOfAReply:
                return "removedInsteadOfAReply";
            case Event::removedBetweenRequests:
                return "removedBetweenRequests";
            case Event::reattachedBetweenRequests:
                return "reattachedBetweenRequests";
            case Event::quitBetweenRequests:
                return "quitBetweenRequests";
        }
        return "";
    }

    // With the three small blocks and one busy reply, the replies come in
    // this order: 0 start, 1 block start of block 1, 2..4 its chunks, 5 and 6
    // block 2, 7..9 block 3, 10 busy, 11 finished.
    int replyAfterWhich (Phase phase)
    {
        switch (phase)
        {
            case Phase::start:
                return 0;
            case Phase::blockStart:
                return 1;
            case Phase::data:
                return 2;
            case Phase::finish:
                return 10;
        }
        return -1;
    }

    Step stepInsteadOfWhichReply (Phase phase)
    {
        switch (phase)
        {
            case Phase::start:
                return Step::startReport();
            case Phase::blockStart:
                return Step::blockStartOf (1);
            case Phase::data:
                return Step::chunk (1, 1);
            case Phase::finish:
                return Step::finishReport (1);
        }
        return {};
    }
} // namespace

class TransferEvents : public TransferRun, public ::testing::WithParamInterface<std::tuple<Phase, Event>>
{
};

TEST_P (TransferEvents, EndOnTheErrorScreenWithinASecond)
{
    const auto [phase, event] = GetParam();

    MixerProtocol::Config config;
    config.busyReplies = 1;

    if (event == Event::removedInsteadOfAReply)
        config.faults = { { stepInsteadOfWhichReply (phase), Action::removeDevice } };

    auto& c = ready (smallBlocks(), config, TransferTimeouts {});

    juce::uint32 eventAt = 0, quitTook = 0;
    int replies = 0;

    platform.setAfterInput (
        [&] (int id, const std::vector<uint8_t>&)
        {
            if (replies++ != replyAfterWhich (phase) || event == Event::removedInsteadOfAReply)
                return;

            eventAt = juce::Time::getMillisecondCounter();

            if (event == Event::quitBetweenRequests)
            {
                c.quitSequence();
                quitTook = juce::Time::getMillisecondCounter() - eventAt;
                return;
            }

            platform.unplug (id);
            platform.deliverRemovalNow (id);

            if (event == Event::reattachedBetweenRequests)
                platform.deliverArrivalNow (mixer->plug());
        });

    start();

    if (event == Event::removedInsteadOfAReply)
    {
        const auto id = mixer->getDeviceId();
        ASSERT_TRUE (pumpUntil ([&] { return ! platform.isPresent (id); }));
        eventAt = juce::Time::getMillisecondCounter();
    }

    ASSERT_TRUE (
        pumpUntil ([&] { return eventAt != 0 && (sequence() == SEQ_ERROR || sequence() == SEQ_COMPLETE); }, 20000));
    const auto took = juce::Time::getMillisecondCounter() - eventAt;

    EXPECT_EQ (sequence(), SEQ_ERROR);
    EXPECT_LT (took, 1000u);
    ASSERT_TRUE (pumpUntil ([&] { return ! c.isThreadRunning(); }, 1000));

    if (event == Event::quitBetweenRequests)
    {
        EXPECT_LT (quitTook, 1000u);
        EXPECT_EQ (quits, 1);
    }

    // The screen stays, whatever the mixer does next.
    if (! platform.isPresent (mixer->getDeviceId()))
        mixer->plug();
    pump (50);
    EXPECT_EQ (sequence(), SEQ_ERROR);
    expectOnlyAnnouncedBytesReceived();
}

INSTANTIATE_TEST_SUITE_P (
    EveryPhase,
    TransferEvents,
    ::testing::Combine (::testing::Values (Phase::start, Phase::blockStart, Phase::data, Phase::finish),
                        ::testing::Values (Event::removedInsteadOfAReply,
                                           Event::removedBetweenRequests,
                                           Event::reattachedBetweenRequests,
                                           Event::quitBetweenRequests)),
    [] (const auto& param)
    { return std::string (nameOf (std::get<1> (param.param))) + "_" + nameOf (std::get<0> (param.param)); });

//==============================================================================
TEST_F (TransferRun, AMixerAttachedBetweenTwoRequestsIsNeverTakenForTheOneUpdated)
{
    // Gone and back between the last block's reply and the finish report: the
    // mixer that answers the finish is not the one that took the blocks.
    auto& c = ready (smallBlocks(), {}, TransferTimeouts {});
    int replies = 0;

    platform.setAfterInput (
        [&] (int id, const std::vector<uint8_t>&)
        {
            if (replies++ != 9)
                return;

            platform.unplug (id);
            platform.deliverRemovalNow (id);
            platform.deliverArrivalNow (mixer->plug (0x01000000, 0x0107));
        });

    start();
    ASSERT_TRUE (waitForEnd (5000));
    EXPECT_EQ (sequence(), SEQ_ERROR);
    EXPECT_EQ (c.currentVersion, 107);
}

// Two mixers: the one updated goes in the middle. The other, plugged in all
// along, is not taken while the transfer runs, and hears nothing of it.
TEST_F (TransferRun, WhenTheMixerUpdatedGoesAnotherStillPluggedInIsNotTakenDuringTheTransfer)
{
    SimulatedMixer other (platform);
    const auto otherId = other.plug (0x02000000, 0x0123);
    pump();

    MixerProtocol::Config config;
    config.faults = { { MixerProtocol::Step::chunk (1, 1), MixerProtocol::Fault::Action::removeDevice } };
    auto& c = ready (smallBlocks(), config);
    ASSERT_EQ (c.currentVersion, 105);

    start();
    ASSERT_TRUE (waitForEnd());
    pump (50);
    EXPECT_EQ (sequence(), SEQ_ERROR);
    EXPECT_EQ (c.hidCtrl->attachState, 0);
    EXPECT_TRUE (platform.getWrites (otherId).empty());
    EXPECT_EQ (other.inspect ([] (const MixerProtocol& p) { return (int) p.getReports().size(); }), 0);
}
