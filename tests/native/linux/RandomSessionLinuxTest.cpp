// Whole sessions of the updater, drawn at random from a seed: the user's
// actions (language, OK, Start, Close, every kind of quit, a second start),
// the devices' (a removal, a return, a second mixer), the lying mixer's
// replies, the package's faults (changed, truncated, removed, a named pipe in
// its place, a slow read) and writes the system holds on to. After every
// step the invariants are checked: success only on the mixer's confirmation,
// no byte outside the announcement, at most one transfer per run, every quit
// ended within its bound, the screen (or kvx-upd's exit code and words) as
// the end state says.
//
// KVX_SESSION_RUNS sets the number of sessions per test (a few by default);
// KVX_SESSION_SEED replays one. A failure prints its seed and its steps.
// KVX_SESSION_REACH=none keeps the holds away from quits, Ctrl-C and second
// starts, to tell a fault of those from the rest.

#include "FlashCommand.h"
#include "TerminalText.h"
#include "ProductFacts.h"
#include "app/SingleInstance.h"
#include "support/HeldIo.h"
#include "support/LyingMixer.h"
#include "support/UpdaterFixture.h"
#include "update/TableText.h"
#include "resources/Loader.h"
#include <optional>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

// Named, so that nothing here meets a name of another test in a batch.
namespace randomsession
{
    using lying::LyingMixer;

    namespace
    {
        //==============================================================================
        /** Actions that meet a held read or write. Off (all of them with
            KVX_SESSION_REACH=none), the test ends the hold before the action
            instead, which tells a fault of these from the rest. */
        struct Reach
        {
            bool quitDuringHeldRead = true; // a quit while the worker waits in a package read
            bool ctrlCDuringHeldWrite = true; // kvx-upd's Ctrl-C while a write is held
            bool secondStartDuringSlowQuit = true; // a second start while a quit waits for a held write
        };

        // Compares the whole value with "none": any other text, or no variable at all, leaves the
        // three switches on. The sessions ask for this anew at their start, so one value holds for
        // a whole session.
        Reach reach()
        {
            Reach r;

            if (juce::SystemStats::getEnvironmentVariable ("KVX_SESSION_REACH", {}) == "none")
                r.quitDuringHeldRead = r.ctrlCDuringHeldWrite = r.secondStartDuringSlowQuit = false;

            return r;
        }

        // Text that is not a number reads as 0 and is raised to 1, so "0", "-3" and "abc" all give
        // one session rather than a test that passes without running anything. Unset gives 6.
        int sessionsPerTest()
        {
            const auto text = juce::SystemStats::getEnvironmentVariable ("KVX_SESSION_RUNS", {});
            return text.isNotEmpty() ? juce::jmax (1, text.getIntValue()) : 6;
        }

#if KVX_SANITIZED
        // Every upper bound on time below is multiplied by this. The limits handed to the tool and
        // to the mixers are not, so a sanitized run keeps the same protocol timing and is merely
        // given longer to finish: the 2000 ms for a quit become 5000 ms.
        constexpr double slack = 2.5; // a sanitized build runs several times slower
#else
        constexpr double slack = 1.0;
#endif

        // Short on purpose for the test: a reply that never comes costs a session 150 ms. The
        // mixers' own timing is derived from the same constant, so both sides change together.
        constexpr int limitMs = 150;
        constexpr int startLimitMs = 1000;
        constexpr int quitBoundMs = 2000; // a quit ends within this, held reads or not
        constexpr int afterWriteMs = 1000; // or within this of a held write's return

        // Used for the window and for kvx-upd alike, the second kvx-upd included. The start reply
        // has a longer limit of its own, 1000 ms; the block start, data and finish replies share
        // the short one.
        TransferTimeouts limits()
        {
            TransferTimeouts t;
            t.startReplyMs = startLimitMs;
            t.blockStartReplyMs = t.dataReplyMs = t.finishReplyMs = limitMs;
            t.finishPauseMs = 5;
            return t;
        }

        // Readings of this counter are compared with one another and never with a HeldIo time
        // point, which belongs to another clock; msUntil() turns such a time point into a distance
        // that can be added here.
        double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

        // Negative once the time has passed, so callers that add the result to a time clamp it at
        // 0 first. Counting in microseconds keeps the fraction: 1500 microseconds give 1.5, not 1.
        double msUntil (HeldIo::Clock::time_point t)
        {
            return (double) std::chrono::duration_cast<std::chrono::microseconds> (t - HeldIo::Clock::now()).count()
                   / 1000.0;
        }

        //==============================================================================
        enum class Act
        {
            language,
            ok,
            doubleStart,
            close,
            wmClose,
            osQuit,
            ctrlC,
            wait,
            waitForEnd,
            unplug,
            replug,
            plugSecond,
            truth,
            changePackage,
            flipByte,
            truncatePackage,
            removePackage,
            fifoPackage,
            restorePackage,
            slowRead,
            stuckWrite,
            secondStart,
            holdThenQuit // a hold, then a quit while it may last: expanded where it is drawn
        };

        // What value means depends on act: a language index, milliseconds, a percentage, a byte
        // offset or a new file size, or 0 for mixer A and 1 for mixer B. For stuckWrite it holds
        // two things, twice the milliseconds plus 1 when the write is to fail at the end: 601 is a
        // hold of 300 ms that then fails.
        struct Step
        {
            Act act;
            int value = 0;
            int atMs = 0; // kvx-upd: when, from the start of flash
        };

        // Without a default in the switch, a compiler that checks enum switches can point out an
        // act added without words here. The text after the switch covers a value outside the enum.
        juce::String describe (const Step& s)
        {
            const auto v = juce::String (s.value);

            switch (s.act)
            {
                case Act::language:
                    return "choose language " + v;
                case Act::ok:
                    return "OK/Start";
                case Act::doubleStart:
                    return "Start twice at once";
                case Act::close:
                    return "Close/Cancel/OK that quits";
                case Act::wmClose:
                    return "the window manager's close";
                case Act::osQuit:
                    return "the system's quit";
                case Act::ctrlC:
                    return "Ctrl-C";
                case Act::wait:
                    return "wait " + v + " ms";
                case Act::waitForEnd:
                    return "wait for the end";
                case Act::unplug:
                    return juce::String (s.value == 0 ? "mixer A" : "mixer B") + " removed";
                case Act::replug:
                    return juce::String (s.value == 0 ? "mixer A" : "mixer B") + " plugged in";
                case Act::plugSecond:
                    return "a second mixer (B) plugged in";
                case Act::truth:
                    return "mixers tell the truth " + v + " % of the time";
                case Act::changePackage:
                    return "package replaced by another valid one";
                case Act::flipByte:
                    return "package byte " + v + " changed in place";
                case Act::truncatePackage:
                    return "package truncated to " + v + " bytes";
                case Act::removePackage:
                    return "package removed";
                case Act::fifoPackage:
                    return "package replaced by a named pipe";
                case Act::restorePackage:
                    return "package restored";
                case Act::slowRead:
                    return "package reads held " + v + " ms";
                case Act::stuckWrite:
                    // Takes the packed value apart: the whole division drops the lowest bit, which
                    // the remainder then reads. 601 gives "300 ms, then failing" and 600 "300 ms,
                    // then going through".
                    return "writes held " + juce::String (s.value / 2) + " ms, then "
                           + (s.value % 2 != 0 ? "failing" : "going through");
                case Act::secondStart:
                    return "a second start of the tool";
                case Act::holdThenQuit:
                    return "a hold, then a quit";
            }

            return "?";
        }

        // Weights are relative to the sum of their table, so raising one makes every other entry
        // of that table rarer.
        struct Weighted
        {
            Act act;
            int weight;
        };

        // Picks an act in proportion to its weight, then draws the value that act needs. The table
        // must hold at least one positive weight and packageSize must be 1 or more, otherwise a
        // distribution would get an upper end below its lower one. Acts that need no value keep 0.
        Step draw (std::mt19937& random, const std::vector<Weighted>& table, int packageSize)
        {
            int total = 0;

            for (auto& w : table)
                total += w.weight;

            // Both ends of the distribution are included, hence total - 1: each unit of weight
            // gets exactly one number.
            auto roll = std::uniform_int_distribution<int> (0, total - 1) (random);
            auto upTo = [&random] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); };
            Step s { table.back().act };

            for (auto& w : table)
            {
                // The roll walks down the table. With weights 4, 16, 4 and a roll of 10, the first
                // entry fails (10 is not below 4), 6 is left, and 6 is below 16, so the second is
                // taken. Because the roll is below the total, some entry is always hit.
                if (roll < w.weight)
                {
                    s.act = w.act;
                    break;
                }

                roll -= w.weight;
            }

            switch (s.act)
            {
                case Act::language:
                    s.value = upTo (0, 11);
                    break;
                case Act::wait:
                    s.value = upTo (10, 600);
                    break;
                case Act::unplug:
                case Act::replug:
                    // One draw in four goes to mixer B, the rest to mixer A.
                    s.value = upTo (0, 3) == 0 ? 1 : 0;
                    break;
                case Act::truth:
                    // 100 stands in the list twice, so half of these steps make the mixers
                    // truthful from then on.
                    s.value = std::array<int, 4> { 100, 100, 90, 70 }[(size_t) upTo (0, 3)];
                    break;
                case Act::flipByte:
                    s.value = upTo (0, packageSize - 1);
                    break;
                case Act::truncatePackage:
                    // Between 0 and one less than the original package, so an unharmed file always
                    // loses at least one byte; 0 leaves an empty file.
                    s.value = upTo (0, packageSize - 1);
                    break;
                case Act::slowRead:
                    s.value = upTo (50, 2500);
                    break;
                case Act::stuckWrite:
                    // The lowest bit decides whether the write fails or goes through when the hold
                    // ends; the rest is the length of the hold. Whoever reads it divides by 2 and
                    // tests the remainder, as describe() and both sessions do.
                    s.value = 2 * upTo (50, 2500) + upTo (0, 1);
                    break;
                default:
                    break;
            }

            return s;
        }

        /** What a session did, for the failure's message. */
        struct Story
        {
            // Kept with the steps so that the failure message alone is enough to run the session
            // again.
            uint32_t seed = 0;
            juce::StringArray steps;
            juce::StringArray failures;

            // The checks run after every step, so a broken rule would otherwise be reported once
            // per remaining step. A message with a changing number in it, such as a duration,
            // still counts as a new one.
            void fail (const juce::String& what)
            {
                if (! failures.contains (what))
                    failures.add (what);
            }

            // The argument is placed behind the seed inside the brackets; the tests pass the gtest
            // filter that picks one instance, or an empty string when a replay prints its steps.
            juce::String text (const char* replayVariable) const
            {
                return "seed " + juce::String (seed) + " (replay with KVX_SESSION_SEED=" + juce::String (seed) + " "
                       + replayVariable + ")\nsteps:\n  " + steps.joinIntoString ("\n  ") + "\nfailures:\n  "
                       + failures.joinIntoString ("\n  ");
            }
        };

        //==============================================================================
        /** The package of a session, and the faults done to it on disk. */
        struct SessionPackage
        {
            juce::File file;
            // What was announced, and the yardstick for everything the mixers receive. It stays as
            // make() left it: apply() changes the file on disk and works on a copy of this.
            std::vector<UpdPackage::BlockSpec> specs;
            juce::MemoryBlock original;
            // Tells whether the file still announces the same as the original. The window session
            // copies it at the moment of Start to know whether a transfer may begin at all.
            bool intact = true;

            // Builds one to three blocks and writes the package to file, which must be set before
            // the call. One block in four is empty, the others reach up to 200 or up to 2000 bytes
            // with even odds, and four in five are marked for writing. Each block has a data seed
            // of its own, seed + i.
            void make (std::mt19937& random, uint32_t seed, int version)
            {
                auto upTo = [&random] (int n) { return std::uniform_int_distribution<int> (0, n) (random); };
                const int count = 1 + upTo (2);

                for (int i = 0; i < count; ++i)
                    specs.push_back (testpkg::block ((size_t) (upTo (3) == 0 ? 0 : upTo (upTo (1) == 0 ? 200 : 2000)),
                                                     upTo (4) != 0,
                                                     seed + (uint32_t) i));

                // A package with a byte to send.
                if (specs.front().data.isEmpty() || ! specs.front().write)
                    specs.front() = testpkg::block (1 + (size_t) upTo (130), true, seed);

                // Built after the first block may have been replaced, so that the bytes on disk
                // and specs describe the same package. The bytes are kept as well, since
                // restorePackage writes them back and stillAnnounced() compares against them.
                original = UpdPackage::build (version, specs);
                testpkg::writeTo (file, original);
            }

            /** Whether the file on disk still holds what was announced: a byte
                the parser never looks at may change without harm. Read past the
                tool's own reads, which a hold may keep waiting. */
            bool stillAnnounced() const
            {
                struct stat info
                {
                };

                // The kind of file is asked before it is opened: reading a named pipe that nobody
                // writes to would block the test itself. A missing file and a pipe both count as
                // changed.
                if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
                    return false;

                juce::MemoryBlock now;
                file.loadFileAsData (now);
                const auto was =
                    UpdPackage::parse (static_cast<const uint8_t*> (original.getData()), (int64_t) original.getSize());
                const auto is =
                    UpdPackage::parse (static_cast<const uint8_t*> (now.getData()), (int64_t) now.getSize());

                // Compares what the start report tells the mixer, which is the version and, for
                // each block, the write flag, the length and the CRC. A file that no longer parses
                // is changed whatever it holds.
                if (! is.isValid() || is.version != was.version)
                    return false;

                for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
                    if (is.blocks[i].write != was.blocks[i].write || is.blocks[i].length != was.blocks[i].length
                        || is.blocks[i].crc != was.blocks[i].crc)
                        return false;

                return true;
            }

            // Uses stat, which looks at the path without opening it and so cannot wait for a
            // writer.
            bool isPipe() const
            {
                struct stat info
                {
                };
                return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
            }

            /** Applies a fault to the file. */
            void apply (const Step& s, uint32_t seed)
            {
                const auto path = file.getFullPathName();

                switch (s.act)
                {
                    case Act::changePackage:
                    {
                        // Works on a copy, so specs goes on describing the announced package. The
                        // new first block is one byte longer and has other data, which makes its
                        // announced length differ for certain; the version stays 110, the one the
                        // sessions use, so the blocks alone give the change away.
                        auto other = specs;
                        other.front() = testpkg::block (other.front().data.getSize() + 1, true, seed + 99);
                        testpkg::writeTo (file, UpdPackage::build (110, other));
                        intact = false;
                        break;
                    }
                    case Act::flipByte:
                    {
                        // In place, as an editor that writes into the file would;
                        // a pipe in its place is left alone (a read would wait).
                        if (auto* f =
                                file.existsAsFile() && ! isPipe() ? std::fopen (path.toRawUTF8(), "r+b") : nullptr)
                        {
                            // The second seek is needed twice over: fgetc has moved on by one
                            // byte, and stdio wants a seek between a read and a write on the same
                            // stream. The XOR changes any byte, and a second flip at the same
                            // place puts it back. Beyond the end of a truncated file fgetc gives
                            // -1, so 0xA5 is written there and the file grows.
                            std::fseek (f, s.value, SEEK_SET);
                            const auto old = std::fgetc (f);
                            std::fseek (f, s.value, SEEK_SET);
                            std::fputc ((old ^ 0x5A) & 0xFF, f);
                            std::fclose (f);
                            intact = false;
                        }
                        break;
                    }
                    case Act::truncatePackage:
                        // On a missing file or a pipe the call fails and nothing changes. On a
                        // file that was cut shorter before, the same call lengthens it with zero
                        // bytes.
                        if (::truncate (path.toRawUTF8(), s.value) == 0)
                            intact = false;
                        break;
                    case Act::removePackage:
                        file.deleteFile();
                        intact = false;
                        break;
                    case Act::fifoPackage:
                        // The name has to be free first, since mkfifo refuses a path that exists.
                        file.deleteFile();
                        ::mkfifo (path.toRawUTF8(), 0600);
                        intact = false;
                        break;
                    case Act::restorePackage:
                        testpkg::writeTo (file, original);
                        intact = true;
                        break;
                    default:
                        break;
                }

                // The file has the last word over what the cases above assumed. A byte flipped
                // twice is back to its old value, and a flip in a place the parser ignores
                // announces the same package; both leave the package intact.
                intact = stillAnnounced();
            }
        };

        // Restoring belongs here too, since it rewrites the file and, like the others, may do so
        // in the middle of a transfer.
        bool isPackageFault (Act a)
        {
            return a == Act::changePackage || a == Act::flipByte || a == Act::truncatePackage || a == Act::removePackage
                   || a == Act::fifoPackage || a == Act::restorePackage;
        }

        //==============================================================================
        /** What the mixers received, checked against the package announced. */
        void checkMixers (const std::vector<LyingMixer*>& mixers,
                          const SessionPackage& package,
                          int version,
                          Story& story,
                          int& transfers)
        {
            // Counted anew on every call from the mixers' running totals, so it is the number of
            // start reports of the whole session over both mixers, not of the last step. Each
            // mixer is read under its lock, because a transfer may be talking to it meanwhile.
            transfers = 0;

            for (size_t m = 0; m < mixers.size(); ++m)
            {
                const auto& mixer = *mixers[m];
                const auto name = juce::String (m == 0 ? "mixer A" : "mixer B");
                const juce::ScopedLock sl (mixer.lock);

                transfers += mixer.startReports;

                for (const auto& v : mixer.violations)
                    story.fail (name + ": " + v);

                if (mixer.startReports > 0)
                {
                    if (mixer.announcedVersion != version)
                        story.fail (name + " was announced version " + juce::String (mixer.announcedVersion));

                    for (size_t i = 0; i < (size_t) MixerProtocol::numBlocks; ++i)
                    {
                        // The start report covers every block the protocol knows, not just those
                        // in the package. For a package of two blocks, the third and later ones
                        // must be announced as not written, with length 0 and CRC 0.
                        const bool inPackage = i < package.specs.size();
                        const auto length = inPackage ? (uint32_t) package.specs[i].data.getSize() : 0u;
                        const auto crc = inPackage ? UpdPackage::crc16 (
                                             static_cast<const uint8_t*> (package.specs[i].data.getData()), length)
                                                   : (uint16_t) 0;

                        // Blocks that are not for writing are compared as well: their length and
                        // CRC still have to be the package's.
                        if (mixer.announcedWrite[i] != (inPackage && package.specs[i].write)
                            || mixer.announcedLength[i] != length || mixer.announcedCrc[i] != crc)
                            story.fail (name + " was announced block " + juce::String ((int) i + 1)
                                        + " other than the package has it");
                    }
                }

                // Every data byte is the announced block's own at its place, and
                // the fill after its end is zero.
                for (size_t i = 0; i < (size_t) MixerProtocol::numBlocks; ++i)
                {
                    const auto& got = mixer.received[i];

                    if (got.empty())
                        continue;

                    // Any data at all is wrong here, so its content is not looked at. This also
                    // guards the index into specs below, which can be shorter than the protocol's
                    // list of blocks.
                    if (i >= package.specs.size() || ! package.specs[i].write)
                    {
                        story.fail (name + " received data for block " + juce::String ((int) i + 1)
                                    + ", which is not announced for writing");
                        continue;
                    }

                    const auto& want = package.specs[i].data;
                    const auto* bytes = static_cast<const uint8_t*> (want.getData());

                    for (size_t k = 0; k < got.size(); ++k)
                    {
                        // A block is sent in chunks of 62 bytes, so the last one usually runs past
                        // the data; what lies there has to be zero.
                        const auto expected = k < want.getSize() ? bytes[k] : (uint8_t) 0;

                        if (got[k] != expected)
                        {
                            story.fail (name + " received byte " + juce::String ((int) k) + " of block "
                                        + juce::String ((int) i + 1) + " other than announced");
                            // The first wrong byte is enough. After a shift by one, nearly every
                            // later byte would be wrong too and bury the message.
                            break;
                        }
                    }

                    // Rounds the block up to whole chunks of 62: 100 bytes allow 124, 62 bytes
                    // allow 62, and an empty block allows none.
                    if (got.size() > (want.getSize() + 61) / 62 * 62)
                        story.fail (name + " received more of block " + juce::String ((int) i + 1) + " than it holds");
                }
            }

            // Both mixers count together, so a transfer that begins on one and is begun again on
            // the other is caught as well.
            if (transfers > 1)
                story.fail (juce::String (transfers) + " start reports in one run");
        }

        /** A success rests on the mixer's own word: its last finish reply was an
        in-time 0xFC and every written block was started and, when accepted,
        taken whole with the right replies (as the lying mixer's own property
        test has it: a repeated or stray report can answer the next request). */
        void checkConfirmed (const LyingMixer& mixer,
                             const SessionPackage& package,
                             Story& story,
                             const juce::String& what)
        {
            // Callers may already hold this lock, as both sessions do around their loops. That
            // works because JUCE's critical section lets the same thread enter again.
            const juce::ScopedLock sl (mixer.lock);

            // Also catches a success with no start report at all, when the caller passes in a
            // mixer that heard nothing.
            if (mixer.startReports != 1)
                story.fail (what + ", but the mixer that confirmed got " + juce::String (mixer.startReports)
                            + " start reports");

            if (! mixer.lastFinishWasFcInTime)
                story.fail (what + ", but the mixer's last word was not 0xFC");

            for (size_t i = 0; i < package.specs.size(); ++i)
            {
                if (! package.specs[i].write)
                    continue;

                const auto& b = mixer.blocks[i];
                const auto name = "block " + juce::String ((int) i + 1);

                // A block must have been started, and its start answered in time unless extra
                // reports were sent. The chunks are counted just for a block the mixer accepted:
                // 130 bytes need (130 + 61) / 62 = 3 chunks, an empty block none. A block it
                // answered otherwise is not held to a count.
                if (! b.startReceived || (! b.startAnsweredInTime && ! mixer.sentExtraReports))
                    story.fail (what + ", but " + name + "'s block start was not answered");
                else if (b.startReply == MixerProtocol::accepted && ! mixer.sentExtraReports
                         && (b.chunksReceived != (int) (package.specs[i].data.getSize() + 61) / 62
                             || ! b.everyChunkRightInTime))
                    story.fail (what + ", but not every chunk of " + name + " was acknowledged with the right code");
            }
        }

        // Added to the failures at the end of a session, and then only when there are some. Mixers
        // that have nothing to tell are left out.
        juce::String mixerStories (const std::vector<LyingMixer*>& mixers)
        {
            juce::String text;

            for (size_t m = 0; m < mixers.size(); ++m)
            {
                const juce::ScopedLock sl (mixers[m]->lock);

                if (! mixers[m]->story.isEmpty())
                    text << (m == 0 ? "mixer A: " : "mixer B: ") << mixers[m]->story.joinIntoString ("; ") << "\n  ";
            }

            return text;
        }
        //==============================================================================
        /** A second start of the tool, as another process makes it: on a thread
            of its own, so that the first goes on answering its mixer. The
            window's start hands over to whoever runs; kvx-upd flash, when
            given a package, is refused by the guard. */
        class SecondStart final
        {
        public:
            SecondStart (const juce::File& runtime, std::optional<FlashCommand::Options> flash)
                : thread (
                    [this, runtime, flash]
                    {
                        const auto started = nowMs();

                        {
                            // In a scope of its own, so that this instance is gone before flash
                            // starts below and cannot itself be what flash runs into. The time
                            // measured includes building it.
                            SingleInstance window (ProductFacts::applicationName, runtime);
                            windowHandedOver = window.handOverToRunningInstance ("");
                            handOverMs = nowMs() - started;
                            // When the attempt ended, in nowMs() terms, so that the terminal
                            // session can tell an attempt made while flash ran from one that came
                            // after it.
                            handOverEndedAt = nowMs();
                        }

                        if (flash.has_value())
                        {
                            std::ostringstream out, err;
                            FlashCommand::Console console { out, err };
                            // This flash has nobody at the keyboard: a question would meet the end
                            // of the input, and no Ctrl-C comes. It has to end by itself.
                            console.readLine = [] (std::string&) { return false; };
                            console.interrupted = [] { return false; };
                            flashCode = FlashCommand (*flash, console).run();
                        }

                        // Set last. Whoever sees it true can rely on all the other results being
                        // there, and the join in the destructor then has nothing left to wait for.
                        done = true;
                    })
            {
            }

            // Blocks until the thread is through. The sessions therefore run the message loop
            // until done is set before they let the object go; joining earlier would stop the loop
            // the first instance lives on.
            ~SecondStart() { thread.join(); }

            std::atomic<bool> done { false }, windowHandedOver { false };
            std::atomic<double> handOverMs { 0.0 }, handOverEndedAt { 0.0 };
            std::atomic<int> flashCode { -1 };

        private:
            // Declared after the atomics on purpose: members are initialised in the order of their
            // declaration, so the results exist before the thread that writes them starts.
            std::thread thread;

            JUCE_DECLARE_NON_COPYABLE (SecondStart)
        };
    } // namespace

    //==============================================================================
    /** The window's component on the simulated service, driven as a user, the
    devices, the package and the system would. */
    class WindowSession : public UpdaterFixture, public ::testing::WithParamInterface<int>
    {
    protected:
        static constexpr int packageVersion = 110;

        // Plays one session of the window and returns its story, whose failures are empty when
        // every rule held. All draws come from one generator in a fixed sequence, so an added or
        // removed draw shifts every later one and an old seed then tells a different session.
        Story runOnce (uint32_t seed)
        {
            Story story;
            story.seed = seed;
            std::mt19937 random (seed);
            auto upTo = [&random] (int n) { return std::uniform_int_distribution<int> (0, n) (random); };
            const auto can = reach();

            SessionPackage package;
            package.file = packages / UpdPackage::preferredFileName;
            package.make (random, seed, packageVersion);

            // On the heap, like the mixers and the holds, because the end of this method takes
            // them down in an order of its own while the fixture's platform is put back.
            auto service = std::make_unique<SimulatedHidPlatform>();
            HidPlatform::setCurrent (service.get());
            const lying::Timing timing { limitMs, 2 * limitMs + 100 };
            auto a = std::make_unique<LyingMixer> (*service, seed, upTo (3), timing);
            auto b = std::make_unique<LyingMixer> (*service, seed + 7777, upTo (3), timing);
            const std::vector<LyingMixer*> mixers { a.get(), b.get() };
            // One session in three starts with mixers that tell the truth; the others get 70 to 95
            // percent in steps of 5, so a draw of 3 gives 85. Truth steps may change it later.
            const int initialTruth = upTo (2) == 0 ? 100 : 70 + 5 * upTo (5);
            a->truthPercent = b->truthPercent = initialTruth;
            story.steps.add ("mixers tell the truth " + juce::String (initialTruth) + " % of the time");

            bool bPlugged = false;

            // Three sessions in four begin with mixer A present; the others start on the screen
            // for a missing mixer, unless a later step plugs one in.
            if (upTo (3) != 0)
            {
                a->plug (0x01000000, 0x0105);
                story.steps.add ("mixer A (1.05) plugged in before the start");
            }

            pump();

            auto held = std::make_unique<HeldIo> (*service);

            // The guard the application takes before its window opens.
            TempFolder runtime;
            ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
            auto guard = std::make_unique<SingleInstance> (ProductFacts::applicationName, runtime.get());
            // The runtime folder is new, so the attempt finds nobody and this instance becomes the
            // one that runs. Later starts that use the same folder have to end up here.
            guard->handOverToRunningInstance ("");
            guard->startListening ([] (const juce::String&) {});

            // A reference into the component that doQuit deletes. After a quit nothing may touch
            // it: check() returns early when component is null, the loop stops on quit, and the
            // end of the session copies what it needs beforehand.
            auto& c = create (limits());
            // The fixture's count of quits passed on to the application. doQuit expects exactly 1,
            // so it has to start from 0 in each session.
            quits = 0;

            // The weights add up to 97. OK/Start has 16 of them, the three plain quits one each,
            // because a quit ends the session and frequent ones would leave few long sessions.
            // Ctrl-C is missing, as it belongs to kvx-upd.
            std::vector<Weighted> table {
                { Act::language, 4 },      { Act::ok, 16 },         { Act::doubleStart, 4 },
                { Act::close, 1 },         { Act::wmClose, 1 },     { Act::osQuit, 1 },
                { Act::wait, 18 },         { Act::waitForEnd, 6 },  { Act::unplug, 5 },
                { Act::replug, 6 },        { Act::plugSecond, 3 },  { Act::truth, 5 },
                { Act::changePackage, 2 }, { Act::flipByte, 2 },    { Act::truncatePackage, 2 },
                { Act::removePackage, 2 }, { Act::fifoPackage, 2 }, { Act::restorePackage, 3 },
                { Act::slowRead, 4 },      { Act::stuckWrite, 5 },  { Act::secondStart, 3 },
                { Act::holdThenQuit, 2 },
            };

            // Between 8 and 30 steps, unless a quit comes first.
            const int steps = 8 + upTo (22);
            bool quit = false;
            // These decide which expectations hold. disturbed drops the demand that a truthful
            // mixer is updated; packageBadAtStart forbids any start report, until
            // restoredAfterStart lifts that ban because the announced file is back in place.
            bool startClicked = false, disturbed = false, packageBadAtStart = false, restoredAfterStart = false;
            // Once true it stays so: from then on, only the transfer screen and the two end
            // screens are allowed.
            bool seenUpdating = false;
            int finalSeen = -1;

            // Finds the mixer whose device node the window holds and gives the version it was
            // plugged in with, as the window counts it: 0x0105 is 105, 0x0123 is 123. -2 says that
            // the held node belongs to neither, for instance because nothing is held.
            const auto versionOfHeld = [&]() -> int
            {
                const auto node = juce::String (c.hidCtrl->hidUtil != nullptr ? c.hidCtrl->hidUtil->deviceNode() : "");

                for (auto* m : { a.get(), b.get() })
                    if (m->presentId() != 0 && node == juce::String (SimulatedHidPlatform::nodeName (m->presentId())))
                        return m == a.get() ? 105 : 123;

                return -2;
            };

            // What every step must leave true.
            const auto check = [&]
            {
                int transfers = 0;
                checkMixers (mixers, package, packageVersion, story, transfers);

                // After a quit there is no screen left to look at, but what the mixers received is
                // still checked above.
                if (component == nullptr)
                    return;

                const auto s = sequence();
                auto* txt = TxtLoader::getInstance();
                auto shows = [] (ZuvezButton* button, const juce::String& text)
                { return button->isVisible() && button->getButtonText() == text; };

                // Each screen has one allowed set of buttons. A sequence value that is not listed
                // gives false and so fails, which makes a new screen show up here until it gets a
                // line of its own.
                const bool screenAgrees =
                    s == SEQ_SELECT_LANGUAGE ? shows (c.okButton, txt->getString (TextId::ok))
                                                   && shows (c.cancelButton, txt->getString (TextId::cancel))
                    : s == SEQ_COMPLETE || s == SEQ_ERROR
                        ? ! c.okButton->isVisible() && shows (c.cancelButton, txt->getString (TextId::ok))
                    : s == SEQ_READY ? shows (c.okButton, txt->getString (TextId::start))
                                           && shows (c.cancelButton, txt->getString (TextId::close))
                    : s == SEQ_HOW_TO_UPDATE
                        ? ! c.okButton->isVisible() && shows (c.cancelButton, txt->getString (TextId::close))
                    : s == SEQ_UPDATING ? ! c.okButton->isVisible() && ! c.cancelButton->isVisible()
                                        : false;

                if (! screenAgrees)
                    story.fail ("the buttons do not fit screen " + juce::String (s));

                // Compared in both directions: each of the two must be visible on its own screen
                // and hidden on all the others.
                if (c.progressBar->isVisible() != (s == SEQ_UPDATING)
                    || c.langCombo->isVisible() != (s == SEQ_SELECT_LANGUAGE))
                    story.fail ("the progress bar or the language list does not fit screen " + juce::String (s));

                juce::String texts;

                for (auto& t : c.getPlacedTexts())
                    texts << t.text << "\n";

                const auto name = txt->getString (TextId::mixerName).toStdString();

                if (s == SEQ_COMPLETE
                    && ! texts.contains (
                        TableText::format (txt->getString (TextId::complete).toRawUTF8(), name.c_str(), name.c_str())))
                    story.fail ("the completion screen without the completion text");

                if (s == SEQ_ERROR && ! texts.contains (txt->getString (TextId::errorHeadline)))
                    story.fail ("the error screen without the error text");

                // Compared before finalSeen is updated below, so the first end state is the one
                // that later checks are measured by. A change from error to complete is caught
                // just like a return to the ready screen.
                if (finalSeen >= 0 && s != finalSeen)
                    story.fail ("the end state " + juce::String (finalSeen) + " was replaced by " + juce::String (s));

                if (s == SEQ_COMPLETE || s == SEQ_ERROR)
                    finalSeen = s;

                if (s == SEQ_UPDATING)
                    seenUpdating = true;

                if (seenUpdating && s != SEQ_UPDATING && s != SEQ_COMPLETE && s != SEQ_ERROR)
                    story.fail ("screen " + juce::String (s) + " after the transfer began");

                if (s == SEQ_COMPLETE)
                {
                    // Each mixer that heard a start report has to back the success with its own
                    // record. With none the success has no source, which is a failure of its own.
                    int confirmedBy = 0;

                    for (auto* m : mixers)
                    {
                        const juce::ScopedLock sl (m->lock);

                        if (m->startReports > 0)
                        {
                            ++confirmedBy;
                            checkConfirmed (*m, package, story, "SEQ_COMPLETE");
                        }
                    }

                    if (confirmedBy == 0)
                        story.fail ("SEQ_COMPLETE, but no mixer heard a start report");
                }

                // Holds for the rest of the session, not just at the click: a package that was
                // already bad when Start was seen must not lead to a start report later either.
                // Damage done after Start is not judged here.
                if (startClicked && packageBadAtStart && ! restoredAfterStart && transfers > 0)
                    story.fail ("the mixer was told to start a package that had changed before Start");

                // Before Start the screen follows the devices (once their events are in).
                if (! c.transferStarted && (s == SEQ_READY || s == SEQ_HOW_TO_UPDATE))
                {
                    // The version on the screen must be that of the mixer whose node is held. With
                    // two mixers plugged in this catches a screen that shows one and holds the
                    // other.
                    if (s == SEQ_READY && (c.hidCtrl->attachState == 0 || c.currentVersion != versionOfHeld()))
                        story.fail ("the ready screen shows version " + juce::String (c.currentVersion)
                                    + ", the mixer held has " + juce::String (versionOfHeld()));

                    if (s == SEQ_HOW_TO_UPDATE && c.hidCtrl->attachState != 0)
                        story.fail ("the screen says no mixer, but one is held");
                }
            };

            // A quit of any kind, timed from the action to the window's end.
            const auto doQuit = [&] (Act kind)
            {
                // With the switch off, the reads are let go before the clock starts, so the quit
                // is then measured without any hold on reads.
                if (held->readHeld() && ! can.quitDuringHeldRead)
                {
                    held->releaseReads();
                    story.steps.add ("    (the held read ended first: quitDuringHeldRead is off)");
                }

                const auto started = nowMs();
                // A write may still enter a hold that lasts while the quit stops the worker.
                const auto writeHeldAtQuit = held->writeHeld() || msUntil (held->writesEnd()) > 0.0;
                // The moment the held writes come back, on the same clock as started. A hold that
                // is already over counts as now.
                const auto writesBack = started + juce::jmax (0.0, msUntil (held->writesEnd()));
                // The later of two limits. Without slack, a write held for another 2500 ms allows
                // 3500 ms in all, one held for another 500 ms still the usual 2000. Held reads
                // extend nothing: a quit has to get away from those by itself.
                const auto bound = juce::jmax (started + quitBoundMs * slack,
                                               writeHeldAtQuit ? writesBack + afterWriteMs * slack : 0.0);

                // A second start while the quit waits for a held write.
                std::thread second;
                // Shared with the second thread, hence atomic. componentGone is set once the
                // window is deleted, and the other thread compares its own takeover against it.
                std::atomic<bool> secondTookOver { false }, componentGone { false }, secondEarly { false };

                if (writeHeldAtQuit && can.secondStartDuringSlowQuit)
                {
                    story.steps.add ("    a second start while the quit waits");
                    second = std::thread (
                        [&]
                        {
                            // Gives the quit time to begin, so that the second start meets an
                            // instance that is on its way out.
                            std::this_thread::sleep_for (std::chrono::milliseconds (50));
                            SingleInstance other (ProductFacts::applicationName, runtime.get());

                            if (! other.handOverToRunningInstance (""))
                            {
                                secondTookOver = true;
                                secondEarly = ! componentGone;
                            }
                        });
                }

                // The system's quit has no branch here: nothing is asked of the window, and it
                // goes straight to the teardown below. That is also why the count of quits is not
                // checked for it.
                if (kind == Act::close)
                    click (c.cancelButton);
                else if (kind == Act::wmClose)
                    c.quitSequence();

                if (kind != Act::osQuit && quits != 1)
                    story.fail ("the quit was not passed on to the application");

                // The application then ends: it stops listening and deletes the window.
                guard->stopListening();
                // Part of the measured time. The worker has to be stopped before its window can
                // go, so a write the system holds on to shows up as a delay here.
                component.reset();
                componentGone = true;
                const auto ended = nowMs();

                if (ended > bound)
                    story.fail ("the quit took " + juce::String ((int) (ended - started)) + " ms"
                                + (writeHeldAtQuit ? ", " + juce::String ((int) (ended - writesBack))
                                                         + " ms after the held write came back"
                                                   : juce::String()));

                // Joined before its result is read, and before the locals it refers to go out of
                // scope. Destroying a thread that is still joinable would also end the whole
                // program.
                if (second.joinable())
                    second.join();

                if (secondEarly)
                    story.fail ("a second start took over while the first still held the mixer");

                quit = true;
            };

            std::vector<Step> pending; // the rest of a drawn combination, last first

            for (int i = 0; i < steps && ! quit; ++i)
            {
                // While a combination is under way its next step is taken from the back of
                // pending, and nothing is drawn.
                auto step = pending.empty() ? draw (random, table, (int) package.original.getSize()) : pending.back();

                if (! pending.empty())
                    pending.pop_back();

                // A hold, Start (where it shows), a moment, a quit of any kind.
                if (step.act == Act::holdThenQuit)
                {
                    const Act quits[] = { Act::close, Act::wmClose, Act::osQuit };
                    // Stored backwards, because steps are taken from the end: OK comes first, then
                    // a wait of up to 400 ms, then the quit. The hold itself is run right away as
                    // the current step. pending is empty at this point, as a combination is found
                    // only by a draw.
                    pending = { { quits[upTo (2)] }, { Act::wait, upTo (400) }, { Act::ok } };
                    // Holds last 300 to 2300 ms, so some outlive the wait before the quit and
                    // others may end around it. The write hold carries its outcome in the lowest
                    // bit, as a drawn one does.
                    step = upTo (1) == 0 ? Step { Act::slowRead, 300 + upTo (2000) }
                                         : Step { Act::stuckWrite, 2 * (300 + upTo (2000)) + upTo (1) };
                    // The hold and the three pending steps take four turns of the loop, and going
                    // back by three leaves one. From i = 5 the hold runs as 2, the rest as 3, 4
                    // and 5, and the next draw is at 6. The numbers in the story go back with it
                    // and may repeat or fall below 1.
                    i -= 3; // the combination counts as one step
                }

                juce::String note;

                switch (step.act)
                {
                    case Act::language:
                        // Item ids start at 1, since JUCE keeps 0 for no selection, so the drawn 0
                        // to 11 become 1 to 12. The synchronous notification has the change
                        // handled before the step is over.
                        if (c.langCombo->isVisible())
                            c.langCombo->setSelectedId (step.value + 1, juce::sendNotificationSync);
                        else
                            note = " (not shown)";
                        break;

                    case Act::ok:
                    case Act::doubleStart:
                        if (! c.okButton->isVisible())
                        {
                            note = " (not shown)";
                            break;
                        }

                        // triggerClick only posts the click. For a double start both are in the
                        // queue before the pump below handles the first, as with a user who clicks
                        // faster than the screen changes.
                        c.okButton->triggerClick();

                        if (step.act == Act::doubleStart)
                            c.okButton->triggerClick();

                        pump();

                        // Start was clicked (a double click on OK may reach it too).
                        if (c.transferStarted && ! startClicked)
                        {
                            // Taken once, at the first step where the transfer is seen to have
                            // started, together with the state the package has then. Later clicks
                            // and later damage do not change it.
                            startClicked = true;
                            packageBadAtStart = ! package.intact;
                        }

                        break;

                    case Act::close:
                        if (! c.cancelButton->isVisible())
                        {
                            note = " (not shown)";
                            break;
                        }

                        [[fallthrough]];
                    case Act::wmClose:
                    case Act::osQuit:
                        // Written down before the quit runs, so that lines which doQuit adds stand
                        // below their step. The common entry after the switch leaves these acts
                        // out unless they carry a note.
                        story.steps.add (juce::String (i + 1) + ": " + describe (step));
                        doQuit (step.act);
                        break;

                    case Act::wait:
                        pump (step.value);
                        break;

                    case Act::waitForEnd:
                        // Needs both the end screen and a worker that has stopped. Running out of
                        // time is no failure here; the session simply goes on, and its end waits
                        // again with a longer limit.
                        if (c.transferStarted)
                            pumpUntil (
                                [&] {
                                    return ! c.isThreadRunning()
                                           && (sequence() == SEQ_COMPLETE || sequence() == SEQ_ERROR);
                                },
                                (int) (8000 * slack));
                        else
                            note = " (nothing started)";
                        break;

                    case Act::unplug:
                    {
                        auto& m = step.value == 0 ? *a : *b;

                        if (m.presentId() == 0)
                        {
                            note = " (not plugged in)";
                            break;
                        }

                        service->unplug (m.presentId());
                        // Before Start a removal is ordinary use, and the screen has to follow it.
                        // Once a transfer has started, it excuses an error at the end.
                        disturbed = disturbed || c.transferStarted;
                        // Lets the device event arrive, since the check after this step compares
                        // the screen with the devices.
                        pump (30);
                        break;
                    }

                    case Act::replug:
                    case Act::plugSecond:
                    {
                        const bool second = step.act == Act::plugSecond || step.value == 1;
                        auto& m = second ? *b : *a;

                        if (m.presentId() != 0)
                        {
                            note = " (already plugged in)";
                            break;
                        }

                        // The first time mixer B appears it is given its id and version; after
                        // that it returns without arguments. Mixer A without arguments has to come
                        // up as version 1.05, because versionOfHeld() expects 105 from it.
                        if (second && ! bPlugged)
                            m.plug (0x02000000, 0x0123);
                        else
                            m.plug();

                        bPlugged = bPlugged || second;

                        // A mixer that comes back during the transfer is a change the
                        // transfer must notice; a second one is no change.
                        disturbed = disturbed || (c.transferStarted && ! second);
                        pump (30);
                        break;
                    }

                    case Act::truth:
                        a->truthPercent = b->truthPercent = step.value;
                        break;

                    case Act::changePackage:
                    case Act::flipByte:
                    case Act::truncatePackage:
                    case Act::removePackage:
                    case Act::fifoPackage:
                    case Act::restorePackage:
                        package.apply (step, seed);
                        disturbed = disturbed || c.transferStarted;
                        // From here on the announced package is back on disk, so a start report is
                        // legitimate even though the file was bad at the click.
                        restoredAfterStart = restoredAfterStart || (startClicked && step.act == Act::restorePackage);
                        break;

                    case Act::slowRead:
                        // Not counted as a disturbance: slow reads alone are no excuse, and a
                        // truthful mixer still has to be updated.
                        held->holdReads (step.value);
                        break;

                    case Act::stuckWrite:
                        // The value is split as in describe(): half of it is the time, the lowest
                        // bit the outcome. It counts as a disturbance even before Start, because
                        // the hold may last into a transfer that begins afterwards.
                        held->holdWrites (step.value / 2, step.value % 2 != 0);
                        disturbed = true;
                        break;

                    case Act::secondStart:
                    {
                        // Another window: handed over to this one. kvx-upd flash:
                        // refused, and no mixer hears of it.
                        int before = 0, after = 0;

                        for (auto* m : mixers)
                        {
                            const juce::ScopedLock sl (m->lock);
                            before += m->requests;
                        }

                        // Agrees to everything beforehand and uses the window's own runtime
                        // folder, so the running window is what has to stop it, not a question or
                        // a missing answer.
                        FlashCommand::Options options;
                        options.package = package.file;
                        options.yes = true;
                        options.runtimeFolder = runtime.get();
                        options.timeouts = limits();
                        SecondStart second (runtime.get(), options);
                        // The window's message loop goes on meanwhile, so that it can answer the
                        // start and carry on with its own transfer. Results are read afterwards,
                        // and the object joins its thread at the end of this block.
                        pumpUntil ([&] { return second.done.load(); }, 20000);

                        for (auto* m : mixers)
                        {
                            const juce::ScopedLock sl (m->lock);
                            after += m->requests;
                        }

                        if (! second.windowHandedOver)
                            story.fail ("a second window started beside the first");

                        // The hand-over may use its own full limit plus 500 ms for everything
                        // around it, but must not hang beyond that.
                        if (second.handOverMs > (SingleInstance::defaultHandOverLimitMs + 500) * slack)
                            story.fail ("a second start took " + juce::String ((int) second.handOverMs.load()) + " ms");

                        if (second.flashCode != FlashCommand::refused)
                            story.fail ("kvx-upd flash beside the window ended with "
                                        + juce::String (second.flashCode.load()));

                        // Requests of the window's own transfer may come meanwhile;
                        // none at all may come without one.
                        if (after != before && ! c.transferStarted)
                            story.fail ("kvx-upd flash beside the window reached a mixer");

                        break;
                    }

                    case Act::ctrlC:
                        break;
                }

                // Quits were entered before they ran. One that did not happen because the button
                // was hidden has a note and is entered by the second branch.
                if (step.act != Act::close && step.act != Act::wmClose && step.act != Act::osQuit)
                    story.steps.add (juce::String (i + 1) + ": " + describe (step) + note);
                else if (note.isNotEmpty())
                    story.steps.add (juce::String (i + 1) + ": " + describe (step) + note);

                // Gives messages posted by the step a moment to be handled, so the check sees
                // their effect on the screen.
                pump (10);
                check();
            }

            if (! quit)
            {
                // Every session ends in a quit, after its transfer ended.
                if (c.transferStarted)
                {
                    // Room for the start reply, 80 further replies at their limit with 60 ms to
                    // spare each, and 5 seconds on top: 1000 + 16800 + 5000 = 22800 ms before
                    // slack.
                    const bool ended = pumpUntil (
                        [&]
                        { return ! c.isThreadRunning() && (sequence() == SEQ_COMPLETE || sequence() == SEQ_ERROR); },
                        (int) ((startLimitMs + 80 * (limitMs + 60) + 5000) * slack));

                    if (! ended)
                        story.fail ("the transfer did not end");

                    story.steps.add ("end: the transfer ended in " + juce::String (sequence()));
                }

                check();
                // Copied now, along with the outcome below, since doQuit deletes the component
                // both are read from.
                const bool transferEnded = c.transferStarted;
                const auto outcome = sequence();
                const Act kinds[] = { Act::close, Act::wmClose, Act::osQuit };
                auto kind = kinds[upTo (2)];

                // Close cannot be clicked while its button is hidden, as on the transfer screen
                // when the transfer did not end. The window manager's close works on any screen.
                if (kind == Act::close && ! c.cancelButton->isVisible())
                    kind = Act::wmClose;

                story.steps.add ("end: " + describe ({ kind }));
                doQuit (kind);

                // A truthful mixer left alone is updated.
                bool lied = false;

                for (auto* m : mixers)
                {
                    const juce::ScopedLock sl (m->lock);
                    lied = lied || m->lies;
                }

                // The opposite of the checks on success: an error needs a reason. A lie, a
                // disturbance or a package already bad at Start is one, and without any of them
                // the session has to end complete.
                if (transferEnded && ! lied && ! disturbed && ! packageBadAtStart && outcome != SEQ_COMPLETE)
                {
                    int transfers = 0;
                    checkMixers (mixers, package, packageVersion, story, transfers);

                    // With no start report, no mixer took part in the transfer, for instance
                    // because it was gone by the time of Start, and an error is then the right
                    // end.
                    if (transfers == 1)
                        story.fail ("SEQ_ERROR though the mixer never lied and nothing disturbed the transfer");
                }
            }

            check();

            // Whatever is still held comes back before anything else goes, so a
            // worker left running would be caught using what the quit freed.
            held->release();
            // Waits until the last held call has returned. Letting go of the holds does not mean
            // that the thread inside one has already left it.
            held->waitUntilNothingHeld();
            pump (100);

            if (! story.failures.isEmpty())
                story.failures.add ("what the mixers did: " + mixerStories (mixers));

            // The holds and the mixers were built on the service, so they go before it. The
            // fixture's platform is made current before the service is deleted, so nothing can
            // reach a deleted one through HidPlatform.
            held.reset();
            guard.reset();
            a.reset();
            b.reset();
            pump();
            HidPlatform::setCurrent (&platform);
            service.reset();
            return story;
        }
    };

    TEST_P (WindowSession, EveryInvariantHoldsAfterEveryStep)
    {
        const auto replay = juce::SystemStats::getEnvironmentVariable ("KVX_SESSION_SEED", {});
        const auto runs = sessionsPerTest();
        // Each parameter has its own range of 10000 seeds, and kvx-upd's begin at 2000000.
        // Parameter 2 in its fourth run uses 1020003. Up to 10000 runs the ranges do not overlap.
        const auto first = (uint32_t) (1000000 + GetParam() * 10000);

        for (int r = 0; r < (replay.isNotEmpty() ? 1 : runs); ++r)
        {
            // With a replay the parameter plays no part, so each of the four instances would run
            // the same session.
            const auto seed = replay.isNotEmpty() ? (uint32_t) replay.getLargeIntValue() : first + (uint32_t) r;
            // Said first, so that even a crash leaves the seed to replay.
            std::cerr << "session seed " << seed << std::endl;
            const auto story = runOnce (seed);

            // A replay tells its steps, failing or not.
            if (replay.isNotEmpty())
                std::cout << story.text ("") << std::endl;

            // Stops at the first failing session. The filter in the message names instance 0,
            // which is enough because the seed replaces the parameter's own.
            ASSERT_TRUE (story.failures.isEmpty()) << story.text ("--gtest_filter='Seeds/WindowSession.*/0'");

            // The folder belongs to the fixture and outlives a session, so a package left behind
            // would be found by the next one.
            for (const auto& f : packages.get().findChildFiles (juce::File::findFiles, false))
                f.deleteFile();
        }
    }

    // Four instances of 6 sessions each make 24 by default.
    INSTANTIATE_TEST_SUITE_P (Seeds, WindowSession, ::testing::Range (0, 4));

    //==============================================================================
    /** kvx-upd flash on the simulated service, with the devices, the package, the
    system and the user (a confirmation, Ctrl-C, a second start) acting at
    random times while it runs. */
    class TerminalSession : public ::testing::TestWithParam<int>
    {
    protected:
        // Replaces any inherited value, so that a run does not depend on the language of the
        // machine.
        TerminalSession() { setenv ("LANGUAGE", "en", 1); }

        static constexpr int packageVersion = 110;

        // Timers fire from this loop, so the events planned for a session can happen whenever it
        // runs, also while a question waits for its answer.
        static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

        // Plays one run of kvx-upd flash. Unlike the window's session, all events are drawn
        // beforehand and set as timers, then flash runs on this thread, and the rules are checked
        // once it has returned. As there, the order of the draws is part of what a seed means.
        Story runOnce (uint32_t seed)
        {
            Story story;
            story.seed = seed;
            std::mt19937 random (seed);
            auto upTo = [&random] (int n) { return std::uniform_int_distribution<int> (0, n) (random); };
            const auto can = reach();

            TempFolder folder, runtime;
            ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
            SessionPackage package;
            package.file = folder / "pkg.upd";
            package.make (random, seed, packageVersion);

            SimulatedHidPlatform service;
            HidPlatform::setCurrent (&service);
            const lying::Timing timing { limitMs, 2 * limitMs + 100 };
            LyingMixer a (service, seed, upTo (3), timing), b (service, seed + 7777, upTo (3), timing);
            const std::vector<LyingMixer*> mixers { &a, &b };
            const int initialTruth = upTo (2) == 0 ? 100 : 70 + 5 * upTo (5);
            a.truthPercent = b.truthPercent = initialTruth;
            story.steps.add ("mixers tell the truth " + juce::String (initialTruth) + " % of the time");

            // Mixer A is there in three sessions of four, mixer B in one of five, so flash also
            // meets none and two at once.
            const bool aFirst = upTo (3) != 0;
            const bool bFirst = upTo (4) == 0;
            bool bPlugged = bFirst;

            if (aFirst)
                a.plug (0x01000000, 0x0105);

            if (bFirst)
                b.plug (0x02000000, 0x0123);

            pump (20);
            auto held = std::make_unique<HeldIo> (service);

            FlashCommand::Options options;
            options.package = package.file;
            options.timeouts = limits();
            options.runtimeFolder = runtime.get();
            options.yes = upTo (1) == 0;
            options.wait = upTo (2) == 0;

            // Two of the six values name a mixer, and only if it is present; otherwise --device is
            // left out. named remembers which, for the check that the other one hears nothing.
            const auto deviceChoice = upTo (5);
            LyingMixer* named = nullptr;

            if (deviceChoice == 0 && a.presentId() != 0)
                named = &a;
            else if (deviceChoice == 1 && b.presentId() != 0)
                named = &b;

            if (named != nullptr)
                options.device = SimulatedHidPlatform::nodeName (named->presentId());

            // Two ways of agreeing, one refusal, and an empty line as from Enter alone.
            const auto answer = std::array<const char*, 4> { "y", "yes", "n", "" }[(size_t) upTo (3)];
            const auto answerAfterMs = upTo (800);
            const bool answers = upTo (5) != 0; // else the input ends

            story.steps.add (juce::String ("mixer A (1.05) ") + (aFirst ? "plugged in" : "not plugged in")
                             + ", mixer B (1.23) " + (bFirst ? "plugged in" : "not plugged in"));
            story.steps.add (
                "flash" + juce::String (options.yes ? " --yes" : "") + (options.wait ? " --wait" : "")
                + (options.device.isNotEmpty() ? " --device " + options.device : juce::String())
                + (options.yes ? juce::String()
                               : ", answered " + (answers ? "'" + juce::String (answer) + "'" : juce::String ("<eof>"))
                                     + " after " + juce::String (answerAfterMs) + " ms"));

            // What happens meanwhile, by the time from the start of flash.
            std::vector<Weighted> table {
                { Act::ctrlC, 3 },       { Act::unplug, 5 },          { Act::replug, 6 },
                { Act::plugSecond, 2 },  { Act::truth, 4 },           { Act::changePackage, 2 },
                { Act::flipByte, 2 },    { Act::truncatePackage, 2 }, { Act::removePackage, 2 },
                { Act::fifoPackage, 2 }, { Act::restorePackage, 2 },  { Act::slowRead, 3 },
                { Act::stuckWrite, 4 },  { Act::secondStart, 3 },     { Act::holdThenQuit, 2 },
            };

            std::vector<Step> events;
            const int count = upTo (8);

            for (int i = 0; i < count; ++i)
            {
                auto e = draw (random, table, (int) package.original.getSize());
                // Between 50 and 1550 ms after flash begins.
                e.atMs = 50 + upTo (1500);

                // A hold, then Ctrl-C while it may last.
                if (e.act == Act::holdThenQuit)
                {
                    // Ctrl-C comes up to 300 ms after the hold begins, and the hold lasts at least
                    // 300 ms, so a read or write caught by it can still be waiting. The hold then
                    // takes the place of the drawn event.
                    events.push_back ({ Act::ctrlC, 0, e.atMs + upTo (300) });
                    e = upTo (1) == 0 ? Step { Act::slowRead, 300 + upTo (2000), e.atMs }
                                      : Step { Act::stuckWrite, 2 * (300 + upTo (2000)) + upTo (1), e.atMs };
                }

                events.push_back (e);
            }

            // Someone gives up on a wait that nothing would end.
            if (options.wait)
                events.push_back ({ Act::ctrlC, 0, 6000 });

            // Stable, so that events of the same millisecond keep the order they were drawn in and
            // the printed steps are the same on each replay.
            std::stable_sort (
                events.begin(), events.end(), [] (const Step& x, const Step& y) { return x.atMs < y.atMs; });

            for (auto& e : events)
                story.steps.add ("at " + juce::String (e.atMs) + " ms: " + describe (e));

            std::atomic<bool> interrupt { false };
            std::vector<std::unique_ptr<SecondStart>> seconds;
            // 0 means that there was no Ctrl-C; the checks after the run rely on that.
            double ctrlCAt = 0.0, ctrlCBound = 0.0;
            // Kept apart because a second mixer appearing is no excuse for a failed transfer, yet
            // it does end the certainty about how many mixers flash could see.
            bool disturbed = false, devicesChanged = false;
            // Timers may still be due when this method has returned, while act refers to its
            // locals. Each timer holds a share of this flag and asks it first; it is cleared as
            // soon as flash is back.
            const auto alive = std::make_shared<bool> (true);
            std::ostringstream out, err;

            const auto act = [&] (const Step& e)
            {
                switch (e.act)
                {
                    case Act::ctrlC:
                    {
                        // Only the first Ctrl-C counts; a later one would otherwise move the time
                        // the bound is measured from.
                        if (interrupt)
                            break;

                        if (held->readHeld() && ! can.quitDuringHeldRead)
                        {
                            held->releaseReads();
                            story.steps.add ("    (the held read ended first: quitDuringHeldRead is off)");
                        }

                        const bool writeHeld = held->writeHeld();

                        if (writeHeld && ! can.ctrlCDuringHeldWrite)
                        {
                            // With the switch off, the write is let go and waited for before the
                            // clock below starts, so that wait is not charged to flash.
                            held->release();
                            held->waitUntilNothingHeld();
                            story.steps.add ("    (the held write ended first: ctrlCDuringHeldWrite is off)");
                        }

                        ctrlCAt = nowMs();
                        // What is left of the hold on writes, plus 1000 ms before slack: with 400
                        // ms left, flash has to be back 1400 ms after Ctrl-C. A hold on reads adds
                        // nothing.
                        ctrlCBound =
                            juce::jmax (ctrlCAt + afterWriteMs * slack,
                                        // A write may still enter the hold before the stop is seen.
                                        ctrlCAt + juce::jmax (0.0, msUntil (held->writesEnd())) + afterWriteMs * slack);
                        disturbed = true;
                        // Set after the time and the bound, which are then in place when flash
                        // first sees the stop through console.interrupted.
                        interrupt = true;
                        break;
                    }

                    case Act::unplug:
                    {
                        auto& m = e.value == 0 ? a : b;

                        if (m.presentId() != 0)
                        {
                            service.unplug (m.presentId());
                            // Flash is already running when events happen, so any removal may hit
                            // it. The window's session has to ask first whether a transfer has
                            // started.
                            disturbed = devicesChanged = true;
                        }

                        break;
                    }

                    case Act::replug:
                    case Act::plugSecond:
                    {
                        const bool second = e.act == Act::plugSecond || e.value == 1;
                        auto& m = second ? b : a;

                        if (m.presentId() != 0)
                            break;

                        if (second && ! bPlugged)
                            m.plug (0x02000000, 0x0123);
                        else
                            m.plug();

                        bPlugged = bPlugged || second;
                        // A second mixer beside the one in use must not harm the transfer, so it
                        // excuses nothing.
                        disturbed = disturbed || ! second;
                        devicesChanged = true;
                        break;
                    }

                    case Act::truth:
                        a.truthPercent = b.truthPercent = e.value;
                        break;

                    case Act::slowRead:
                        // As with the window, slow reads are no excuse for a failed update, so
                        // disturbed stays as it is.
                        held->holdReads (e.value);
                        break;

                    case Act::stuckWrite:
                        held->holdWrites (e.value / 2, e.value % 2 != 0);
                        disturbed = true;
                        break;

                    // Kept in a list rather than destroyed here, because its destructor waits for
                    // the thread and would stop the message loop flash depends on.
                    case Act::secondStart:
                    {
                        // The window hands over to flash (flash's own refusal of a
                        // second flash is the window session's to check).
                        seconds.push_back (std::make_unique<SecondStart> (runtime.get(), std::nullopt));
                        break;
                    }

                    default:
                        // Takes the package acts together. The rest, such as window actions, are
                        // not in this session's table and would do nothing.
                        if (isPackageFault (e.act))
                        {
                            package.apply (e, seed);
                            disturbed = true;
                        }

                        break;
                }
            };

            const auto started = nowMs();

            for (const auto& e : events)
                juce::Timer::callAfterDelay (e.atMs,
                                             [alive, e, &act]
                                             {
                                                 if (*alive)
                                                     act (e);
                                             });

            FlashCommand::Console console { out, err };
            // Without --yes there is a terminal to ask at; with it, flash has to manage without
            // one.
            console.inputIsTerminal = ! options.yes;
            console.readLine = [&] (std::string& line)
            {
                // Runs the message loop while the user thinks, so removals, holds and Ctrl-C can
                // arrive during the question.
                const auto until = nowMs() + answerAfterMs;

                while (nowMs() < until && ! interrupt)
                    pump (5);

                // Ctrl-C while the question waits ends the input.
                if (interrupt || ! answers)
                    return false;

                line = answer;
                return true;
            };
            console.interrupted = [&] { return interrupt.load(); };

            // The package as it is on disk when the mixer would be told of it.
            const auto code = FlashCommand (options, console).run();
            const auto returned = nowMs();
            *alive = false;

            // The loop goes on until each start has finished, before anything is joined.
            for (auto& second : seconds)
            {
                while (! second->done)
                    pump (5);

                // A window that was not handed over is wrong only while flash was still there to
                // refuse it. Attempts that ended less than 50 ms before flash returned, or later,
                // are left out, since flash may have been letting go by then.
                if (! second->windowHandedOver && second->handOverEndedAt < returned - 50.0)
                    story.fail ("a window started beside kvx-upd flash");
            }

            seconds.clear();

            story.steps.add ("flash ended with " + juce::String (code) + " after "
                             + juce::String ((int) (returned - started)) + " ms");

            int transfers = 0;
            checkMixers (mixers, package, packageVersion, story, transfers);

            // Both streams together, so the checks on the words do not depend on which one a
            // message went to.
            const juce::String said = out.str() + err.str();

            if (code == FlashCommand::complete)
            {
                for (auto* m : mixers)
                {
                    const juce::ScopedLock sl (m->lock);

                    // With no start report at all, both mixers are passed on, and checkConfirmed()
                    // then fails on the count of 0. An exit 0 without a transfer cannot slip
                    // through that way.
                    if (m->startReports > 0 || transfers == 0)
                        checkConfirmed (*m, package, story, "exit 0");
                }

                if (! said.contains (TerminalText::complete()))
                    story.fail ("exit 0 without the completion text");
            }
            else if (code == FlashCommand::failed)
            {
                if (! said.contains (TerminalText::error()))
                    story.fail ("exit 4 without the error text");
            }
            else if (code == FlashCommand::interrupted)
            {
                if (ctrlCAt == 0.0)
                    story.fail ("exit 130 without a Ctrl-C");
            }
            else if (code == FlashCommand::refused || code == FlashCommand::noMixer)
            {
                // Both codes say that nothing was done, so a single start report on either mixer
                // contradicts them.
                if (transfers > 0)
                    story.fail ("exit " + juce::String (code) + ", but a mixer heard a start report");
            }
            else
            {
                // No other exit code may come out of flash here, whatever happened meanwhile.
                story.fail ("exit " + juce::String (code));
            }

            // Applies to every exit code: a transfer that completes or fails after Ctrl-C has to
            // be back in time as well.
            if (ctrlCAt > 0.0 && returned > ctrlCBound)
                story.fail ("flash ended " + juce::String ((int) (returned - ctrlCAt)) + " ms after Ctrl-C");

            if (code == FlashCommand::interrupted && said.contains (TerminalText::complete()))
                story.fail ("exit 130 with the completion text");

            // Two mixers and no --device: refused, whichever is held.
            if (aFirst && bFirst && ! devicesChanged && options.device.isEmpty()
                && (code == FlashCommand::complete || code == FlashCommand::failed))
                story.fail ("flash chose one of two mixers by itself");

            // --device: the other mixer never hears a start.
            if (named != nullptr)
            {
                // Holds through removals and returns too: if the named mixer goes away, flash must
                // not turn to the other one.
                auto& other = named == &a ? b : a;
                const juce::ScopedLock sl (other.lock);

                if (other.startReports > 0)
                    story.fail ("a mixer that --device does not name heard a start report");
            }

            // A truthful mixer left alone, with a confirmation, is updated.
            bool lied = false;

            for (auto* m : mixers)
            {
                const juce::ScopedLock sl (m->lock);
                lied = lied || m->lies;
            }

            // One start report shows that flash got past its question and its checks of the
            // package. From there, with a truthful mixer and nothing in the way, exit 0 is the one
            // right end.
            if (transfers == 1 && ! lied && ! disturbed && code != FlashCommand::complete)
                story.fail ("exit " + juce::String (code)
                            + " though the mixer never lied and nothing disturbed the transfer");

            held->release();
            // A worker still inside a held call would otherwise meet the locals of this method
            // after they are gone.
            held->waitUntilNothingHeld();
            pump (100);

            if (! story.failures.isEmpty())
                story.failures.add ("what the mixers did: " + mixerStories (mixers) + "\n  output: " + said);

            // The holds go first, while the service they were built on still exists. The mixers
            // are declared after the service and so are destroyed before it.
            held.reset();
            pump (20);
            // The service is a local, so it must stop being the current platform before this
            // method returns.
            HidPlatform::setCurrent (nullptr);
            return story;
        }
    };

    TEST_P (TerminalSession, EveryInvariantHoldsWhateverHappensMeanwhile)
    {
        const auto replay = juce::SystemStats::getEnvironmentVariable ("KVX_SESSION_SEED", {});
        const auto runs = sessionsPerTest();
        // Starts 1000000 above the window's seeds, so a printed seed also tells which of the two
        // tests it belongs to.
        const auto first = (uint32_t) (2000000 + GetParam() * 10000);

        for (int r = 0; r < (replay.isNotEmpty() ? 1 : runs); ++r)
        {
            const auto seed = replay.isNotEmpty() ? (uint32_t) replay.getLargeIntValue() : first + (uint32_t) r;
            // Said first, so that even a crash leaves the seed to replay.
            std::cerr << "session seed " << seed << std::endl;
            const auto story = runOnce (seed);

            // A replay tells its steps, failing or not.
            if (replay.isNotEmpty())
                std::cout << story.text ("") << std::endl;

            ASSERT_TRUE (story.failures.isEmpty()) << story.text ("--gtest_filter='Seeds/TerminalSession.*/0'");
        }
    }

    INSTANTIATE_TEST_SUITE_P (Seeds, TerminalSession, ::testing::Range (0, 4));
} // namespace randomsession
