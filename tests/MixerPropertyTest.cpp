// The real transfer against a mixer that answers each request with a reply
// drawn at random: the right code, a wrong one, one of another phase, none,
// one too late, one twice, stray reports in between, a removal with or
// without a return, busy for a while. Whatever it does, the tool may report
// success only for what the mixer really took, and always comes to an end.
//
// KVX_PROPERTY_RUNS sets the number of runs per test; KVX_PROPERTY_SEED
// replays a single run.

#include "support/UpdaterFixture.h"
#include "HidUtil/HidUtil.h"
#include <random>

namespace
{
    constexpr int limitMs = 150; // every reply limit but the start's
    constexpr int startLimitMs = 1000; // long enough that a loaded machine never misses a prompt F8
    constexpr int lateMs = 2 * limitMs + 100; // well past the limit, even on a loaded machine

    enum class Lie
    {
        truth,
        wrongCode,
        otherPhaseCode,
        noReply,
        late,
        duplicate,
        strayAfter,
        remove,
        removeAndReturn
    };

    const char* lieName (Lie lie)
    {
        switch (lie)
        {
            case Lie::truth:
                return "truth";
            case Lie::wrongCode:
                return "wrong code";
            case Lie::otherPhaseCode:
                return "other phase's code";
            case Lie::noReply:
                return "no reply";
            case Lie::late:
                return "late";
            case Lie::duplicate:
                return "twice";
            case Lie::strayAfter:
                return "stray report after";
            case Lie::remove:
                return "removed";
            case Lie::removeAndReturn:
                return "removed and back";
        }

        return "?";
    }

    //==============================================================================
    /** The mixer's side: keeps what it itself agreed to, so that the test can
        tell what a success of the tool may rest on. */
    class LyingMixer final : private SimulatedHidPlatform::DeviceModel
    {
    public:
        LyingMixer (SimulatedHidPlatform& p, uint32_t seed, int busyRounds)
            : platform (p)
            , platformRef (&p)
            , random (seed)
            , busyLeft (busyRounds)
        {
            selfRef = this;
        }

        ~LyingMixer() override
        {
            for (auto id : plugged)
                platform.attachModel (id, nullptr);

            masterReference.clear();
        }

        /** Message thread. */
        void plug()
        {
            SimulatedHidPlatform::DeviceSpec spec;
            spec.vendorId = HidVendorId;
            spec.productId = SimulatedMixer::productId;
            spec.releaseNumber = 0x0105;
            spec.location = 0x01000000;
            const auto id = platform.plug (spec);
            platform.attachModel (id, this);

            const juce::ScopedLock sl (lock);
            deviceId = id;
            plugged.push_back (id);
        }

        struct BlockView
        {
            bool startReceived = false;
            bool startAnsweredInTime = false;
            uint8_t startReply = 0;
            int chunksReceived = 0;
            bool everyChunkRightInTime = true;
        };

        // Everything below is read once the worker has ended.
        bool lies = false; // anything but the plain truth was done
        bool removed = false;
        bool startAnsweredF8InTime = false;
        bool startAnsweredOtherwise = false;
        bool lastFinishWasFcInTime = false;
        bool sentExtraReports = false; // a report repeated, or one nobody asked for
        int finishReports = 0;
        int requests = 0;
        std::vector<juce::String> violations;
        std::array<BlockView, MixerProtocol::numBlocks> blocks {};
        std::array<bool, MixerProtocol::numBlocks> announcedWrite {};
        std::array<uint32_t, MixerProtocol::numBlocks> announcedLength {};
        juce::StringArray story;

        juce::CriticalSection lock;

    private:
        using Report = std::array<uint8_t, MixerProtocol::reportSize>;

        static Report reply (uint8_t code, uint8_t percent = 0)
        {
            Report r {};
            r[0] = code;
            r[1] = percent;
            return r;
        }

        Lie drawLie()
        {
            const auto roll = std::uniform_int_distribution<int> (0, 99) (random);

            if (roll < 70)
                return Lie::truth;

            static constexpr Lie others[] = { Lie::wrongCode, Lie::otherPhaseCode, Lie::noReply, Lie::late,
                                              Lie::duplicate, Lie::strayAfter,     Lie::remove,  Lie::removeAndReturn };
            return others[std::uniform_int_distribution<size_t> (0, std::size (others) - 1) (random)];
        }

        uint8_t anyCodeBut (const std::vector<uint8_t>& right)
        {
            for (;;)
            {
                const auto code = (uint8_t) std::uniform_int_distribution<int> (0, 255) (random);

                if (std::find (right.begin(), right.end(), code) == right.end())
                    return code;
            }
        }

        uint8_t otherPhaseCodeBut (const std::vector<uint8_t>& right)
        {
            static constexpr uint8_t codes[] = { MixerProtocol::busyReply, MixerProtocol::startAccepted,
                                                 MixerProtocol::accepted,  MixerProtocol::blockDone,
                                                 MixerProtocol::finished,  MixerProtocol::blockDoneAlt };
            for (;;)
            {
                const auto code = codes[std::uniform_int_distribution<size_t> (0, std::size (codes) - 1) (random)];

                if (std::find (right.begin(), right.end(), code) == right.end())
                    return code;
            }
        }

        int chunksOf (int block) const
        {
            return (int) ((announcedLength[(size_t) block - 1] + MixerProtocol::chunkSize - 1)
                          / MixerProtocol::chunkSize);
        }

        void outputReport (int id, const uint8_t* data, long length) override
        {
            const juce::ScopedLock sl (lock);

            if (id != deviceId || length != MixerProtocol::reportSize)
                return;

            ++requests;
            const auto lie = drawLie();
            lies = lies || lie != Lie::truth;

            // The right answer, and the codes that are right at this point.
            uint8_t right = 0;
            std::vector<uint8_t> rightCodes;
            BlockView* block = nullptr;
            bool isChunk = false;
            juce::String request;

            switch (data[0])
            {
                case MixerProtocol::startCommand:
                    for (int i = 0; i < MixerProtocol::numBlocks; ++i)
                    {
                        const auto* d = data + 4 + 6 * i;
                        announcedWrite[(size_t) i] = (d[0] & 0x80) != 0;
                        announcedLength[(size_t) i] =
                            (uint32_t) d[1] | ((uint32_t) d[2] << 8) | ((uint32_t) d[3] << 16);
                    }

                    right = MixerProtocol::startAccepted;
                    rightCodes = { MixerProtocol::startAccepted };
                    request = "start";
                    break;

                case MixerProtocol::blockStartCommand:
                {
                    const int b = data[1];

                    if (b < 1 || b > MixerProtocol::numBlocks)
                        return violation ("block start for block " + juce::String (b));

                    block = &blocks[(size_t) b - 1];
                    block->startReceived = true;
                    activeBlock = 0;
                    right = MixerProtocol::accepted;
                    rightCodes = { MixerProtocol::accepted };
                    request = "block start " + juce::String (b);
                    break;
                }

                case MixerProtocol::dataCommand:
                {
                    const int b = data[1];

                    // A repeated or stray report that lands after the next request was
                    // written is that request's reply to any tool: the protocol has no
                    // request ids. Only without one is a chunk of a block not accepted
                    // the tool's fault.
                    if (b != activeBlock && ! sentExtraReports)
                        return violation ("a chunk of block " + juce::String (b) + ", which the mixer did not accept");

                    if (b != activeBlock)
                        return;

                    block = &blocks[(size_t) b - 1];
                    const bool last = ++block->chunksReceived >= chunksOf (b);

                    if (block->chunksReceived > chunksOf (b))
                        return violation ("more chunks than block " + juce::String (b) + " holds");

                    isChunk = true;
                    right = last ? (random() % 2 == 0 ? MixerProtocol::blockDone : MixerProtocol::blockDoneAlt)
                                 : MixerProtocol::accepted;
                    rightCodes = last ? std::vector<uint8_t> { MixerProtocol::blockDone, MixerProtocol::blockDoneAlt }
                                      : std::vector<uint8_t> { MixerProtocol::accepted };
                    request = "chunk " + juce::String (block->chunksReceived) + " of block " + juce::String (b);
                    break;
                }

                case MixerProtocol::finishCommand:
                    ++finishReports;
                    right = busyLeft > 0 ? MixerProtocol::busyReply : MixerProtocol::finished;
                    rightCodes = { right };
                    request = "finish";
                    break;

                default:
                    return violation ("unknown command " + juce::String::toHexString (data[0]));
            }

            uint8_t sent = right;
            int delayMs = 0;
            bool sendIt = true;

            switch (lie)
            {
                case Lie::wrongCode:
                    sent = anyCodeBut (rightCodes);
                    break;
                case Lie::otherPhaseCode:
                    sent = otherPhaseCodeBut (rightCodes);
                    break;
                case Lie::noReply:
                case Lie::remove:
                case Lie::removeAndReturn:
                    sendIt = false;
                    break;
                case Lie::late:
                    delayMs = lateMs;
                    break;
                case Lie::truth:
                case Lie::duplicate:
                case Lie::strayAfter:
                    break;
            }

            story.add (request + ": " + lieName (lie)
                       + (sendIt ? " " + juce::String::toHexString (sent) : juce::String()));

            const bool inTime = sendIt && delayMs == 0;

            // What the mixer has agreed to, from its own point of view.
            if (data[0] == MixerProtocol::startCommand)
            {
                startAnsweredF8InTime = inTime && sent == MixerProtocol::startAccepted;
                startAnsweredOtherwise = ! sendIt || sent != MixerProtocol::startAccepted;
            }
            else if (data[0] == MixerProtocol::blockStartCommand)
            {
                block->startAnsweredInTime = inTime;
                block->startReply = sent;
                // A skip is the mixer's word too; only an F9 it sent opens the block.
                activeBlock = sendIt && sent == MixerProtocol::accepted ? data[1] : 0;
            }
            else if (isChunk)
            {
                block->everyChunkRightInTime = block->everyChunkRightInTime && inTime && sent == right;
            }
            else if (data[0] == MixerProtocol::finishCommand)
            {
                lastFinishWasFcInTime = inTime && sent == MixerProtocol::finished;

                if (sendIt && sent == MixerProtocol::busyReply && busyLeft > 0)
                    --busyLeft;
            }

            if (sendIt)
                send (reply (sent, (uint8_t) std::uniform_int_distribution<int> (0, 100) (random)), delayMs);

            sentExtraReports = sentExtraReports || lie == Lie::duplicate || lie == Lie::strayAfter;

            if (lie == Lie::duplicate && sendIt)
                send (reply (sent, 50), delayMs);

            if (lie == Lie::strayAfter)
                send (reply (anyCodeBut ({}), 7), 0);

            if (lie == Lie::remove || lie == Lie::removeAndReturn)
            {
                removed = true;
                const auto back =
                    lie == Lie::removeAndReturn ? std::uniform_int_distribution<int> (0, 2 * limitMs) (random) : -1;
                const auto gone = id;
                auto self = selfRef;
                auto service = platformRef;
                juce::MessageManager::callAsync (
                    [self, service, gone, back]
                    {
                        if (auto* p = service.get())
                            p->unplug (gone);

                        if (back >= 0)
                            juce::Timer::callAfterDelay (back,
                                                         [self]
                                                         {
                                                             if (auto* m = self.get())
                                                                 m->plug();
                                                         });
                    });
            }
        }

        void send (Report r, int delayMs)
        {
            const auto id = deviceId;

            if (delayMs <= 0)
            {
                platform.injectInput (id, r.data(), r.size());
                return;
            }

            auto service = platformRef;
            juce::MessageManager::callAsync (
                [service, id, r, delayMs]
                {
                    juce::Timer::callAfterDelay (delayMs,
                                                 [service, id, r]
                                                 {
                                                     if (auto* p = service.get())
                                                         p->injectInput (id, r.data(), r.size());
                                                 });
                });
        }

        void violation (const juce::String& what)
        {
            story.add ("VIOLATION: " + what);
            violations.push_back (what);
        }

        SimulatedHidPlatform& platform;
        juce::WeakReference<SimulatedHidPlatform> platformRef;
        juce::WeakReference<LyingMixer> selfRef; // made here: events are posted from the writer
        std::mt19937 random;
        int busyLeft;
        int deviceId = 0;
        int activeBlock = 0;
        std::vector<int> plugged;

        JUCE_DECLARE_WEAK_REFERENCEABLE (LyingMixer)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LyingMixer)
    };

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
        auto lying = std::make_unique<LyingMixer> (*service, seed, busyRounds);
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
