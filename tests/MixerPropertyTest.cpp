// The real transfer against a mixer that answers each request with a reply
// drawn at random: the right code, a wrong one, one of another phase, none,
// one too late, one twice, stray reports in between, a removal with or
// without a return, busy for a while. Whatever it does, the tool may report
// success only for what the mixer really took, and always comes to an end.
//
// KVX_PROPERTY_RUNS sets the number of runs per test; KVX_PROPERTY_SEED
// replays a single run.

#include "support/LyingMixer.h"
#include "support/UpdaterFixture.h"
#include <random>

using lying::LyingMixer;

namespace
{
    constexpr int limitMs = 150; // every reply limit but the start's
    constexpr int startLimitMs = 1000; // long enough that a loaded machine never misses a prompt F8
    constexpr int lateMs = 2 * limitMs + 100; // well past the limit, even on a loaded machine

    int runsPerTest()
    {
        const auto text = juce::SystemStats::getEnvironmentVariable ("KVX_PROPERTY_RUNS", {});
        return text.isNotEmpty() ? juce::jmax (1, text.getIntValue()) : 125;
    }
} // namespace

//==============================================================================
class MixerThatLies : public UpdaterFixture, public ::testing::WithParamInterface<int>
{
protected:
    static TransferTimeouts limits()
    {
        TransferTimeouts t;
        t.startReplyMs = startLimitMs;
        t.blockStartReplyMs = limitMs;
        t.dataReplyMs = limitMs;
        t.finishReplyMs = limitMs;
        t.finishPauseMs = 5;
        return t;
    }

    /** One whole run for a seed; returns the failures of the invariants. */
    juce::StringArray runOnce (uint32_t seed)
    {
        std::mt19937 draw (seed);
        const auto upTo = [&draw] (int n) { return std::uniform_int_distribution<int> (0, n) (draw); };

        // Up to four blocks: some empty, some over a chunk, some not to be written.
        std::vector<UpdPackage::BlockSpec> specs;
        const int count = 1 + upTo (3);

        for (int i = 0; i < count; ++i)
            specs.push_back (
                testpkg::block ((size_t) (upTo (3) == 0 ? 0 : upTo (140)), upTo (4) != 0, seed + (uint32_t) i));

        // A package without a single byte is refused before any transfer.
        if (specs.front().data.isEmpty())
            specs.front() = testpkg::block (1 + (size_t) upTo (130), specs.front().write, seed);

        writePackage (UpdPackage::build (105, specs));
        const auto busyRounds = upTo (4);

        // A service of its own for each run, so no device outlives its run.
        auto service = std::make_unique<SimulatedHidPlatform>();
        HidPlatform::setCurrent (service.get());
        auto lying = std::make_unique<LyingMixer> (*service, seed, busyRounds, lying::Timing { limitMs, lateMs });
        lying->plug();
        pump();

        auto& c = create (limits());
        click (c.okButton);

        juce::StringArray failures;

        if (sequence() != SEQ_READY)
            failures.add ("no ready screen");
        else
            checkRun (specs, busyRounds, *lying, failures);

        component.reset();
        lying.reset();
        pump();
        HidPlatform::setCurrent (&platform);
        service.reset();
        return failures;
    }

    void checkRun (const std::vector<UpdPackage::BlockSpec>& specs,
                   int busyRounds,
                   LyingMixer& lying,
                   juce::StringArray& failures)
    {
        auto& c = *component;

        // The longest a run may take: each request waits at most its limit.
        int chunks = 0;
        for (const auto& s : specs)
            chunks += s.write ? (int) (s.data.getSize() + 61) / 62 : 0;

        const int requestsAtMost = (int) specs.size() + chunks + busyRounds + 1;
        const auto bound = startLimitMs + requestsAtMost * (limitMs + 5 + 50) + 3000;
        const auto started = juce::Time::getMillisecondCounter();

        click (c.okButton);
        const bool ended =
            pumpUntil ([&] { return ! c.isThreadRunning() && (sequence() == SEQ_COMPLETE || sequence() == SEQ_ERROR); },
                       bound + 5000);
        const auto took = (int) (juce::Time::getMillisecondCounter() - started);

        if (! ended)
            failures.add ("the worker did not end");
        else if (took > bound)
            failures.add ("took " + juce::String (took) + " ms, more than the sum of the limits ("
                          + juce::String (bound) + " ms)");

        const auto outcome = sequence();

        {
            const juce::ScopedLock sl (lying.lock);
            const auto& m = lying;

            for (const auto& v : m.violations)
                failures.add (v);

            if (outcome == SEQ_COMPLETE)
            {
                if (! m.lastFinishWasFcInTime)
                    failures.add ("SEQ_COMPLETE, but the mixer's last word was not 0xFC");

                for (size_t i = 0; i < specs.size(); ++i)
                {
                    if (! specs[i].write)
                        continue;

                    const auto& b = m.blocks[i];
                    const auto name = "block " + juce::String ((int) i + 1);

                    // As for chunks above: once a repeated or stray report was sent, it
                    // can land after the next block start and be that request's reply
                    // (any code but F9 there reads as "skip this block"), even when the
                    // mixer's own answer to that start comes late, and no tool can tell.
                    // The mixer's own 0xFC is then the only word on the blocks; a
                    // block start never sent stays a failure.
                    if (! b.startReceived || (! b.startAnsweredInTime && ! m.sentExtraReports))
                        failures.add ("SEQ_COMPLETE, but " + name + "'s block start was not answered");
                    else if (b.startReply == MixerProtocol::accepted && ! m.sentExtraReports
                             && (b.chunksReceived != (int) (specs[i].data.getSize() + 61) / 62
                                 || ! b.everyChunkRightInTime))
                        failures.add ("SEQ_COMPLETE, but not every chunk of " + name
                                      + " was acknowledged with the right code");
                }
            }

            // The failure table: no finish report after a start that failed;
            // one after a start that succeeded, as long as the mixer stayed.
            if (m.startAnsweredOtherwise && m.finishReports > 0)
                failures.add ("finish reports after a failed start");

            if (m.startAnsweredF8InTime && ! m.removed && m.finishReports == 0)
                failures.add ("no finish phase after an accepted start");

            // A mixer that told the truth throughout is updated.
            if (! m.lies && outcome != SEQ_COMPLETE)
                failures.add ("SEQ_ERROR from a mixer that never lied");

            if (! failures.isEmpty())
                failures.add ("what the mixer did: " + m.story.joinIntoString ("; "));
        }
    }
};

TEST_P (MixerThatLies, NeverReportsSuccessItDidNotGetAndAlwaysEnds)
{
    const auto replay = juce::SystemStats::getEnvironmentVariable ("KVX_PROPERTY_SEED", {});
    const auto runs = runsPerTest();
    const auto first = (uint32_t) (GetParam() * runs);

    for (int r = 0; r < (replay.isNotEmpty() ? 1 : runs); ++r)
    {
        const auto seed = replay.isNotEmpty() ? (uint32_t) replay.getLargeIntValue() : first + (uint32_t) r;
        const auto failures = runOnce (seed);

        ASSERT_TRUE (failures.isEmpty()) << "seed " << seed << " (replay with KVX_PROPERTY_SEED=" << seed << "):\n"
                                         << failures.joinIntoString ("\n");

        // A fresh folder and service for the next run.
        for (const auto& f : packages.get().findChildFiles (juce::File::findFiles, false))
            f.deleteFile();
    }
}

// Seed ranges of their own, so ctest spreads the runs over the cores.
INSTANTIATE_TEST_SUITE_P (Seeds, MixerThatLies, ::testing::Range (0, 8));

//==============================================================================
/** Seeds that once found a fault, run on every build. */
class MixerThatLiedBefore : public MixerThatLies
{
};

TEST_P (MixerThatLiedBefore, StillHoldsEveryInvariant)
{
    const auto seed = (uint32_t) GetParam();
    const auto failures = runOnce (seed);
    EXPECT_TRUE (failures.isEmpty()) << "seed " << seed << ":\n" << failures.joinIntoString ("\n");
}

// A stray report right after the F9 to a block start (14, 246, 304) or the F8
// to the start (25) replaced that reply before the worker read it: the block
// was skipped and yet SEQ_COMPLETE shown, or a good start taken for a failed one.
INSTANTIATE_TEST_SUITE_P (Found, MixerThatLiedBefore, ::testing::Values (14, 25, 246, 304));
