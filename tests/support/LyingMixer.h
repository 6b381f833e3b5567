/*
 * Plays a HID mixer that receives each request in outputReport, draws a lie, works out the reply
 * the command deserves, bends it as the lie demands, records what was agreed to and then sends.
 * Whatever the requests change is guarded by one lock, which outputReport holds from start to end.
 * Late replies, removals and returns are posted to the message thread and hold weak references, so
 * they do nothing once their target is gone. The mixer has to be plugged in before it answers, and
 * the platform has to outlive it.
 */
#pragma once

#include "HidUtil/HidUtil.h"
#include "simulation/MixerProtocol.h"
#include "simulation/SimulatedHidPlatform.h"
#include "simulation/SimulatedMixer.h"
#include <array>
#include <atomic>
#include <random>
#include <vector>

// A mixer that answers each request with a reply drawn at random: the right
// code, a wrong one, one of another phase, none, one too late, one twice,
// stray reports in between, a removal with or without a return, busy for a
// while. It keeps what it itself agreed to and every byte it received, so
// that a test can tell what a success of the tool may rest on.
namespace lying
{
    /** How long the tool waits for a reply, and how late a late one comes. */
    struct Timing
    {
        // With these defaults a late reply leaves 250 ms after the wait has ended (400 against
        // 150), so it can land in the wait for a later request.
        int limitMs = 150;
        int lateMs = 400;
    };

    // One of these is drawn per request; the two removals send no reply at all and unplug the
    // device instead.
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

    inline const char* lieName (Lie lie)
    {
        // Without a default case a compiler can warn when a new lie has no name; the return after
        // the switch serves values outside the enum.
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
        // The first busyRounds busy replies have to go out before a finish request is due the
        // finished code. The seed fixes the sequence of draws, so a failing run can be repeated as
        // long as the requests come in the same order.
        LyingMixer (SimulatedHidPlatform& p, uint32_t seed, int busyRounds, Timing timingToUse = {})
            : platform (p)
            , platformRef (&p)
            , random (seed)
            , busyLeft (busyRounds)
            , limitMs (timingToUse.limitMs)
            , lateMs (timingToUse.lateMs)
        {
            // The first weak reference to an object sets up shared state inside it, so that is
            // done before other threads can reach the mixer; later uses just copy selfRef.
            selfRef = this;
        }

        ~LyingMixer() override
        {
            // A return after a removal adds another id, so all ids collected by plug are detached,
            // not just the current one.
            for (auto id : plugged)
                platform.attachModel (id, nullptr);

            // Turns the copies of selfRef held by pending callbacks into null, so that a delayed
            // return does not call plug on a destroyed mixer.
            masterReference.clear();
        }

        /** Message thread. Plugs the mixer in as a new device, where and as
            it was last (a removal it lies about brings it back the same way). */
        int plug (uint32_t where, int32_t releaseNumber)
        {
            {
                const juce::ScopedLock sl (lock);
                location = where;
                release = releaseNumber;
            }

            return plug();
        }

        int plug()
        {
            SimulatedHidPlatform::DeviceSpec spec;
            spec.vendorId = HidVendorId;
            spec.productId = SimulatedMixer::productId;

            {
                // The lock covers just the copying and is released before the platform is called.
                const juce::ScopedLock sl (lock);
                spec.releaseNumber = release;
                spec.location = location;
            }

            const auto id = platform.plug (spec);
            platform.attachModel (id, this);

            const juce::ScopedLock sl (lock);
            // Until this is set, outputReport drops reports for the new id without counting them.
            deviceId = id;
            plugged.push_back (id);
            return id;
        }

        /** Message thread. The device it is now, if it is plugged in. */
        int presentId() const
        {
            // 0 means no device, which is also the value of deviceId before the first plug.
            const juce::ScopedLock sl (lock);
            return platform.isPresent (deviceId) ? deviceId : 0;
        }

        /** Any thread. How often, in percent, the mixer tells the truth. */
        std::atomic<int> truthPercent { 70 };

        // The record of one block; index 0 in the arrays below belongs to block 1 of the protocol.
        struct BlockView
        {
            bool startReceived = false;
            bool startAnsweredInTime = false;
            // Holds the chosen code even if it was sent late or not at all, so read it together
            // with startAnsweredInTime.
            uint8_t startReply = 0;
            // Counts chunks taken while the block was open; a further block start does not set it
            // back to 0.
            int chunksReceived = 0;
            // Starts out true, so it proves nothing until chunksReceived has reached the number of
            // chunks the block needs.
            bool everyChunkRightInTime = true;
        };

        // Everything below is read under the lock, or once the worker has ended.
        bool lies = false; // anything but the plain truth was done
        // Set when the removal is drawn, which is before the message thread carries out the
        // unplug.
        bool removed = false;
        // This flag and the next describe the latest start request, not all of them together.
        bool startAnsweredF8InTime = false;
        bool startAnsweredOtherwise = false;
        bool lastFinishWasFcInTime = false;
        bool sentExtraReports = false; // a report repeated, or one nobody asked for
        int finishReports = 0;
        // Counts every report with the right id and length, including those that end as a
        // violation.
        int requests = 0;
        std::vector<juce::String> violations;
        std::array<BlockView, MixerProtocol::numBlocks> blocks {};
        std::array<bool, MixerProtocol::numBlocks> announcedWrite {};
        std::array<uint32_t, MixerProtocol::numBlocks> announcedLength {};
        std::array<uint16_t, MixerProtocol::numBlocks> announcedCrc {};
        // Stays -1 until a start request has been received.
        int announcedVersion = -1;
        int startReports = 0;
        /** Every data byte received for each block, in the order it came. */
        std::array<std::vector<uint8_t>, MixerProtocol::numBlocks> received;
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

        // The roll runs from 0 to 99, so at 70 the rolls 0 to 69 give the truth and the other 30
        // in 100 are shared evenly by eight lies, 3.75 in 100 each. At 0 the mixer always lies, at
        // 100 it never does.
        Lie drawLie()
        {
            const auto roll = std::uniform_int_distribution<int> (0, 99) (random);

            if (roll < truthPercent.load())
                return Lie::truth;

            static constexpr Lie others[] = { Lie::wrongCode, Lie::otherPhaseCode, Lie::noReply, Lie::late,
                                              Lie::duplicate, Lie::strayAfter,     Lie::remove,  Lie::removeAndReturn };
            return others[std::uniform_int_distribution<size_t> (0, std::size (others) - 1) (random)];
        }

        // Draws again until the code is not in the list; an empty list accepts the first draw.
        uint8_t anyCodeBut (const std::vector<uint8_t>& right)
        {
            for (;;)
            {
                const auto code = (uint8_t) std::uniform_int_distribution<int> (0, 255) (random);

                if (std::find (right.begin(), right.end(), code) == right.end())
                    return code;
            }
        }

        // Ends only if at least one of the listed codes is missing from right. For a last chunk,
        // both block-done codes are excluded.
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

        // Rounds up, using the length from the latest start request. If chunkSize is 62, the
        // number of bytes taken from a data report, 124 bytes give 2 chunks and 125 give 3. A
        // length of 0 gives 0, so even a first chunk is then one too many.
        int chunksOf (int block) const
        {
            return (int) ((announcedLength[(size_t) block - 1] + MixerProtocol::chunkSize - 1)
                          / MixerProtocol::chunkSize);
        }

        void outputReport (int id, const uint8_t* data, long length) override
        {
            const juce::ScopedLock sl (lock);

            // Reports for an earlier device are ignored, and the fixed offsets used below rely on
            // the full report length.
            if (id != deviceId || length != MixerProtocol::reportSize)
                return;

            ++requests;
            // Drawn before the command is looked at, so a request that ends as a violation uses up
            // a draw too and can set lies.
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
                        // Six bytes per block from offset 4: a flag byte, the length in three
                        // bytes and the checksum in two, both low byte first. The bytes 80 10 02
                        // 00 34 12 mean write, length 0x210 = 528 and checksum 0x1234.
                        const auto* d = data + 4 + 6 * i;
                        announcedWrite[(size_t) i] = (d[0] & 0x80) != 0;
                        announcedLength[(size_t) i] =
                            (uint32_t) d[1] | ((uint32_t) d[2] << 8) | ((uint32_t) d[3] << 16);
                        announcedCrc[(size_t) i] = (uint16_t) (d[4] | (d[5] << 8));
                    }

                    ++startReports;
                    // High byte first, unlike the fields above, with the lowest four bits dropped:
                    // 06 E0 becomes 0x06E0 >> 4 = 0x6E = 110.
                    announcedVersion = ((data[2] << 8) | data[3]) >> 4;

                    right = MixerProtocol::startAccepted;
                    rightCodes = { MixerProtocol::startAccepted };
                    request = "start";
                    break;

                case MixerProtocol::blockStartCommand:
                {
                    const int b = data[1];

                    // Block numbers start at 1, so this check has to come before b - 1 is used as
                    // an index.
                    if (b < 1 || b > MixerProtocol::numBlocks)
                        return violation ("block start for block " + juce::String (b));

                    block = &blocks[(size_t) b - 1];
                    block->startReceived = true;
                    // Closes whichever block was open; the new one is opened further down, once
                    // its reply is settled.
                    activeBlock = 0;
                    right = MixerProtocol::accepted;
                    rightCodes = { MixerProtocol::accepted };
                    request = "block start " + juce::String (b);
                    break;
                }

                case MixerProtocol::dataCommand:
                {
                    const int b = data[1];

                    if (b < 1 || b > MixerProtocol::numBlocks)
                        return violation ("data for block " + juce::String (b));

                    // Stored before the checks below, so this also holds chunks that are then
                    // refused, and the filler after the data of a last chunk. It can therefore be
                    // longer than the announced length.
                    received[(size_t) b - 1].insert (received[(size_t) b - 1].end(), data + 2, data + 64);

                    // A repeated or stray report that lands after the next request was
                    // written is that request's reply to any tool: the protocol has no
                    // request ids. Only without one is a chunk of a block not accepted
                    // the tool's fault.
                    if (b != activeBlock && ! sentExtraReports)
                        return violation ("a chunk of block " + juce::String (b) + ", which the mixer did not accept");

                    // Reached only after an extra report has gone out: the chunk gets no reply, no
                    // line in the story, and its lie is not carried out.
                    if (b != activeBlock)
                        return;

                    block = &blocks[(size_t) b - 1];
                    // The count goes up before the comparison, so of three chunks the third is the
                    // last one (3 >= 3) and a fourth is a violation.
                    const bool last = ++block->chunksReceived >= chunksOf (b);

                    if (block->chunksReceived > chunksOf (b))
                        return violation ("more chunks than block " + juce::String (b) + " holds");

                    isChunk = true;
                    // Either code may close a block. Both go into rightCodes, so that a wrong code
                    // drawn later cannot happen to be the other valid one.
                    right = last ? (random() % 2 == 0 ? MixerProtocol::blockDone : MixerProtocol::blockDoneAlt)
                                 : MixerProtocol::accepted;
                    rightCodes = last ? std::vector<uint8_t> { MixerProtocol::blockDone, MixerProtocol::blockDoneAlt }
                                      : std::vector<uint8_t> { MixerProtocol::accepted };
                    request = "chunk " + juce::String (block->chunksReceived) + " of block " + juce::String (b);
                    break;
                }

                case MixerProtocol::finishCommand:
                    ++finishReports;
                    // While busy rounds remain, busy is the only right code. A wrong code can then
                    // be the finished one, and it counts as the mixer's word in
                    // lastFinishWasFcInTime.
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
                // These send the right code first; the extra report of the last two follows below.
                case Lie::truth:
                case Lie::duplicate:
                case Lie::strayAfter:
                    break;
            }

            story.add (request + ": " + lieName (lie)
                       + (sendIt ? " " + juce::String::toHexString (sent) : juce::String()));

            // The delay is not compared with limitMs, so lateMs has to be longer than the tool's
            // real wait for this to hold.
            const bool inTime = sendIt && delayMs == 0;

            // What the mixer has agreed to, from its own point of view.
            if (data[0] == MixerProtocol::startCommand)
            {
                startAnsweredF8InTime = inTime && sent == MixerProtocol::startAccepted;
                // The right code sent late leaves both flags false: it was not in time, but it was
                // no other answer either.
                startAnsweredOtherwise = ! sendIt || sent != MixerProtocol::startAccepted;
            }
            else if (data[0] == MixerProtocol::blockStartCommand)
            {
                // True for a wrong code as well, as long as it was sent without delay.
                block->startAnsweredInTime = inTime;
                block->startReply = sent;
                // A skip is the mixer's word too; only an F9 it sent opens the block.
                activeBlock = sendIt && sent == MixerProtocol::accepted ? data[1] : 0;
            }
            else if (isChunk)
            {
                // One bad, late or missing reply makes this false for good.
                block->everyChunkRightInTime = block->everyChunkRightInTime && inTime && sent == right;
            }
            else if (data[0] == MixerProtocol::finishCommand)
            {
                lastFinishWasFcInTime = inTime && sent == MixerProtocol::finished;

                // A round is used up only by a busy reply that is really sent. With two rounds,
                // the replies busy, none, busy are followed by finished as the next right one.
                if (sendIt && sent == MixerProtocol::busyReply && busyLeft > 0)
                    --busyLeft;
            }

            if (sendIt)
                send (reply (sent, (uint8_t) std::uniform_int_distribution<int> (0, 100) (random)), delayMs);

            // Set before the extra report goes out, so that a chunk written because of it is not
            // held against the tool.
            sentExtraReports = sentExtraReports || lie == Lie::duplicate || lie == Lie::strayAfter;

            if (lie == Lie::duplicate && sendIt)
                send (reply (sent, 50), delayMs);

            // Nothing is excluded, so the stray code may happen to be the one the next request
            // waits for.
            if (lie == Lie::strayAfter)
                send (reply (anyCodeBut ({}), 7), 0);

            if (lie == Lie::remove || lie == Lie::removeAndReturn)
            {
                removed = true;
                // With a limit of 150 the device returns after 0 to 300 ms, within the tool's wait
                // or past it; -1 means it stays away.
                const auto back =
                    lie == Lie::removeAndReturn ? std::uniform_int_distribution<int> (0, 2 * limitMs) (random) : -1;
                // Fixed now, so that the callback unplugs the device this request went to and not
                // a later one.
                const auto gone = id;
                auto self = selfRef;
                auto service = platformRef;
                juce::MessageManager::callAsync (
                    [self, service, gone, back]
                    {
                        if (auto* p = service.get())
                            p->unplug (gone);

                        // The timer starts after the unplug, so the return cannot overtake the
                        // removal.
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
            // Taken at once, so a late reply is addressed to the device that got the request, even
            // if another has been plugged in since. The caller holds the lock.
            const auto id = deviceId;

            if (delayMs <= 0)
            {
                platform.injectInput (id, r.data(), r.size());
                return;
            }

            auto service = platformRef;
            // Requests come in on the writer's thread, so the timer is started from the message
            // thread; the report travels as a copy.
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

        // Callers return straight afterwards, so the offending request gets no reply.
        void violation (const juce::String& what)
        {
            story.add ("VIOLATION: " + what);
            violations.push_back (what);
        }

        SimulatedHidPlatform& platform;
        // For posted callbacks, which may run after the platform is gone; the plain reference
        // serves direct calls.
        juce::WeakReference<SimulatedHidPlatform> platformRef;
        juce::WeakReference<LyingMixer> selfRef; // made here: events are posted from the writer
        std::mt19937 random;
        int busyLeft;
        const int limitMs, lateMs;
        uint32_t location = 0x01000000;
        int32_t release = 0x0105;
        int deviceId = 0;
        // The block whose chunks are accepted now, counted from 1, or 0 for none.
        int activeBlock = 0;
        std::vector<int> plugged;

        JUCE_DECLARE_WEAK_REFERENCEABLE (LyingMixer)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LyingMixer)
    };

} // namespace lying
