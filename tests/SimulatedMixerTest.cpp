/*
 * Sends reports through a real HidCtrl to a simulated mixer and checks what comes back, when, and
 * on which thread. A test plugs the mixer in and pumps messages before it creates the owner, whose
 * constructor attaches to the device. Reports are written from a worker thread, while replies and
 * removals are counted by the handler as the test pumps messages. Faults in the mixer's
 * configuration delay a reply or unplug the device.
 */
#include "support/HidTestSupport.h"
#include "HidUtil/HidCtrl.h"
#include "simulation/SimulatedMixer.h"
#include <thread>

using Step = MixerProtocol::Step;
using Action = MixerProtocol::Fault::Action;

namespace
{
    /** Holds the controller and keeps every reply it hears, and on which thread. */
    struct MixerOwner : public RecordingHandler
    {
        MixerOwner()
        {
            // Set before initialize(), so that no input can arrive without being recorded. The
            // bytes are copied out of the controller's buffer, and &= keeps the flag false once a
            // single reply has come on another thread.
            onInput = [this]
            {
                replies.emplace_back (ctrl.report, ctrl.report + ctrl.reportLength);
                onMessageThread &= juce::MessageManager::existsAndIsCurrentThread();
            };

            ctrl.initialize (this, 1);
        }

        // Finalizes while the recorded replies and the handler base still exist, since both are
        // destroyed only after this body.
        ~MixerOwner() override { ctrl.finalize(); }

        /** Writes from a thread of its own, as the transfer does; returns how long it took. */
        juce::uint32 writeFromWorker (const std::array<uint8_t, 64>& report)
        {
            juce::uint32 took = 0;
            std::thread worker (
                [&]
                {
                    auto copy = report;
                    const auto before = juce::Time::getMillisecondCounter();
                    written = ctrl.setData (copy.data(), 64);
                    took = juce::Time::getMillisecondCounter() - before;
                });
            // The join makes took and written readable without a lock. It also blocks the calling
            // thread, so a test has to pump afterwards to see the reply.
            worker.join();
            return took;
        }

        HidCtrl ctrl;
        std::vector<std::vector<uint8_t>> replies;
        bool onMessageThread = true;
        bool written = false;
    };

    /** A start report announcing nothing to write. */
    std::array<uint8_t, 64> startReport()
    {
        std::array<uint8_t, 64> r {};
        r[0] = 0xF0;
        r[2] = 0x06;
        r[3] = 0x90;

        // Puts 1 to 10 at every sixth byte from offset 4: 4, 10, up to 58. Six bytes from 58 end
        // at 63, the report's last byte.
        for (int i = 0; i < 10; ++i)
            r[(size_t) (4 + 6 * i)] = (uint8_t) (i + 1);

        return r;
    }
} // namespace

using SimulatedMixerLink = SimulatedHidTest;

TEST_F (SimulatedMixerLink, ReplyComesBackAsAnInputReportOnTheMessageThread)
{
    SimulatedMixer mixer (platform);
    mixer.plug (0x01000000, 0x0110);
    pumpMessages();

    MixerOwner owner;
    ASSERT_EQ (owner.ctrl.attachState, 1);
    // The version's hex digits are read as decimal ones: 0x0110 becomes 110, not 272.
    EXPECT_EQ (owner.ctrl.version, 110);

    owner.writeFromWorker (startReport());
    EXPECT_TRUE (owner.written);
    ASSERT_TRUE (pumpUntil ([&] { return owner.inputs == 1; }));

    ASSERT_EQ (owner.replies[0].size(), 64u);
    EXPECT_EQ (owner.replies[0][0], 0xF8);
    EXPECT_TRUE (owner.onMessageThread);

    mixer.inspect (
        [] (const MixerProtocol& p)
        {
            EXPECT_EQ (p.getAnnouncedVersion(), 105);
            ASSERT_EQ (p.getReports().size(), 1u);
            const auto expected = startReport();
            EXPECT_EQ (p.getReports()[0], std::vector<uint8_t> (expected.begin(), expected.end()));
        });
}

TEST_F (SimulatedMixerLink, DelayedReplyArrivesLateWithoutHoldingTheWriter)
{
    MixerProtocol::Config config;
    config.faults = { { Step::startReport(), Action::delay, 0, 300 } };
    SimulatedMixer mixer (platform, config);
    mixer.plug();
    pumpMessages();

    MixerOwner owner;
    // Taken before the write, so the time measured below covers the whole 300 ms delay.
    const auto sent = juce::Time::getMillisecondCounter();
    EXPECT_LT (owner.writeFromWorker (startReport()), 100u);

    // Half the delay: messages are being dispatched, yet no reply may have come.
    pumpMessages (150);
    EXPECT_EQ (owner.inputs, 0);

    ASSERT_TRUE (pumpUntil ([&] { return owner.inputs == 1; }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - sent, 300u);
    EXPECT_EQ (owner.replies[0][0], 0xF8);
}

TEST_F (SimulatedMixerLink, RemovalFaultUnplugsTheMixerAndAReplugCarriesOn)
{
    MixerProtocol::Config config;
    config.faults = { { Step::startReport(), Action::removeDevice } };
    SimulatedMixer mixer (platform, config);
    const int first = mixer.plug();
    pumpMessages();

    MixerOwner owner;
    owner.writeFromWorker (startReport());
    ASSERT_TRUE (pumpUntil ([&] { return owner.removals == 1; }));

    EXPECT_FALSE (platform.isPresent (first));
    EXPECT_EQ (owner.inputs, 0);
    EXPECT_EQ (owner.ctrl.attachState, 0);

    // Plugged in again, the same mixer answers where it left off.
    const int second = mixer.plug();
    // The first plug came before the owner existed, so only this one is counted. The owner is not
    // initialized again.
    ASSERT_TRUE (pumpUntil ([&] { return owner.matchings == 1; }));
    EXPECT_NE (second, first);

    std::array<uint8_t, 64> finish {};
    finish[0] = 0xF2;
    owner.writeFromWorker (finish);
    ASSERT_TRUE (pumpUntil ([&] { return owner.inputs == 1; }));
    // The first reply recorded at all, as the start report went unanswered; no second start report
    // was needed.
    EXPECT_EQ (owner.replies[0][0], 0xFC);
}
