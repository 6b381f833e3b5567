// The transfer through the shipped component against a bare request/reply
// loop of two threads over the same simulated platform and mixer.

#include "Bench.h"
#include "ComponentRun.h"
#include "HidUtil/HidCtrl.h"
#include "simulation/SimulatedHidPlatform.h"
#include "simulation/SimulatedMixer.h"
#include "update/MainComponent.h"
#include "update/UpdPackage.h"
#include "ui/ZuvezButton.h"
#include <thread>

namespace bench
{
    namespace
    {
        // A default Outcome has reports at 0. bestOf returns a Pair of such defaults when a
        // transfer fails, and transferRows looks for that zero before it divides by reports.
        struct Outcome
        {
            double seconds = 0.0;
            int reports = 0;
            // The difference between two readings of allocationCount(), so fixed costs such as
            // starting the bare loop's thread are included.
            long allocations = 0;
            bool ok = false;
        };

        /** A simulated mixer on a simulated platform, and a folder for the package. */
        struct Rig
        {
            // The platform and the package folder are set globally, so two Rigs must not overlap:
            // the destructor of one would clear the settings the other relies on.
            explicit Rig (MixerProtocol::Config mixerConfig = {})
                : config (withoutRecording (std::move (mixerConfig)))
            {
                folder.createDirectory();
                platform.setRecording (false);
                HidPlatform::setCurrent (&platform);
                MainComponent::setPackageFolderForTesting (folder);
                mixer = std::make_unique<SimulatedMixer> (platform, config);
                mixer->plug();
                // The condition is never met, so this pumps messages for the full time limit and
                // lets the plugging-in be handled before a run starts.
                pumpUntil ([] { return false; }, 0.02);
            }

            ~Rig()
            {
                // The mixer was built on the platform, so it goes first, while the platform is
                // still the current one.
                mixer.reset();
                // HidPlatform holds a plain pointer to a member of this Rig, which would dangle
                // once the members are destroyed.
                HidPlatform::setCurrent (nullptr);
                MainComponent::setPackageFolderForTesting ({});
                folder.deleteRecursively();
            }

            // The adjusted copy is what config keeps, and every run resets the mixer with config,
            // so recording stays off after each reset too.
            static MixerProtocol::Config withoutRecording (MixerProtocol::Config c)
            {
                c.recordTraffic = false;
                return c;
            }

            // Stores the same bytes twice: in memory, from which reportsFor builds the bare loop's
            // reports, and as a file in the folder the component is pointed at. Both are replaced
            // together, so the two sides transfer the same package.
            void usePackage (const juce::MemoryBlock& data)
            {
                package = data;
                folder.getChildFile (UpdPackage::preferredFileName).replaceWithData (data.getData(), data.getSize());
            }

            juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("kvx-bench-" + juce::String (juce::Time::getMillisecondCounter()));
            MixerProtocol::Config config;
            SimulatedHidPlatform platform;
            std::unique_ptr<SimulatedMixer> mixer;
            juce::MemoryBlock package;
        };

        /** One written block of the given length: the package's main block. */
        juce::MemoryBlock packageOf (uint32_t length)
        {
            juce::MemoryBlock data (length);
            // Seeded with the length, so a given size has the same content in every run.
            juce::Random (int (length)).fillBitsRandomly (data.getData(), length);
            return UpdPackage::build (110, { { true, data } });
        }

        //==============================================================================
        /** The reports the tool sends for a package, for the bare loop to send. */
        std::vector<std::array<uint8_t, 64>> reportsFor (const juce::MemoryBlock& package)
        {
            // Builds one start report describing all ten blocks, then for each written block a
            // block start and its chunks, then one finish report. For a single written block of 64
            // KiB that is 1 + 1 + 1058 + 1 = 1061 reports.
            const auto* bytes = static_cast<const uint8_t*> (package.getData());
            const auto parsed = UpdPackage::parse (bytes, (int64_t) package.getSize());
            std::vector<std::array<uint8_t, 64>> reports;

            std::array<uint8_t, 64> start {};
            start[0] = 0xF0;
            // The version's low twelve bits sit left-aligned across two bytes: 110 is 0x6E, which
            // gives 0x06 here and 0xE0 in the next byte.
            start[2] = (uint8_t) (parsed.version >> 4);
            start[3] = (uint8_t) (parsed.version << 4);

            // Ten entries of six bytes after a four-byte head fill the 64 bytes exactly, so there
            // is no room for an eleventh.
            for (int i = 0; i < 10; ++i)
            {
                const auto& b = parsed.blocks[(size_t) i];
                auto* d = start.data() + 4 + 6 * i;
                // Block numbers on the wire start at 1, and the top bit marks a block that will be
                // written: the first block, if written, gives 0x81.
                d[0] = (uint8_t) ((i + 1) | (b.write ? 0x80 : 0));
                // The length takes 24 bits, low byte first, so 64 KiB (0x010000) becomes 00 00 01.
                // The low 16 bits of the CRC follow in the same order.
                d[1] = (uint8_t) b.length;
                d[2] = (uint8_t) (b.length >> 8);
                d[3] = (uint8_t) (b.length >> 16);
                d[4] = (uint8_t) b.crc;
                d[5] = (uint8_t) (b.crc >> 8);
            }

            reports.push_back (start);

            for (int i = 0; i < 10; ++i)
            {
                const auto& b = parsed.blocks[(size_t) i];

                // A block that isn't written is still described in the start report, but gets no
                // block start and no chunks.
                if (! b.write)
                    continue;

                std::array<uint8_t, 64> blockStart {};
                blockStart[0] = 0xF1;
                blockStart[1] = (uint8_t) (i + 1);
                reports.push_back (blockStart);

                // Two header bytes leave 62 for data. For 65536 bytes, 1057 full chunks carry
                // 65534 and a last one carries the remaining 2.
                for (uint32_t offset = 0; offset < b.length; offset += 62)
                {
                    // Zeroed afresh for each chunk, so a short last one ends in zeros and not in
                    // bytes of the chunk before.
                    std::array<uint8_t, 64> chunk {};
                    chunk[0] = 0xF3;
                    chunk[1] = (uint8_t) (i + 1);
                    std::memcpy (
                        chunk.data() + 2, bytes + b.dataOffset + offset, juce::jmin ((uint32_t) 62, b.length - offset));
                    reports.push_back (chunk);
                }
            }

            std::array<uint8_t, 64> finish {};
            finish[0] = 0xF2;
            reports.push_back (finish);
            return reports;
        }

        /** A writer thread and the message thread passing reports and replies
            through the platform's own calls, with nothing else in between. */
        class BareLoop final
        {
        public:
            Outcome run (Rig& rig)
            {
                // Built before the clock and the allocation count start, so that preparing the
                // reports isn't charged to the transfer.
                const auto reports = reportsFor (rig.package);
                rig.mixer->reset (rig.config);

                auto& platform = rig.platform;
                platform.buildDeviceList();
                const auto device = platform.getFirstDevice();
                platform.registerRemovalCallback (device, onRemoval, this);
                platform.registerInputReportCallback (device, buffer, 64, onInput, this);
                platform.scheduleDevice (device);

                Outcome outcome;
                outcome.reports = (int) reports.size();
                std::atomic<bool> done { false };
                // This and end are plain variables: the writer sets them, and this thread reads
                // them only after join().
                bool repliesOk = true;
                double end = 0.0;

                const auto allocationsBefore = allocationCount();
                const auto start = now();

                std::thread writer (
                    [&]
                    {
                        for (const auto& report : reports)
                        {
                            // Clears any leftover signal before the report goes out. Done after
                            // setReport, it could wipe out the reply itself, and the wait would
                            // run its full 10 seconds.
                            replied.reset();
                            platform.setReport (device, HidPlatform::outputReportType, 0, report.data(), 64);

                            // Strictly one report at a time: the next is sent only after a fitting
                            // reply. A timeout or a wrong code ends the loop and fails the run.
                            if (! replied.wait (10000) || ! expected (report[0], reply[0]))
                            {
                                repliesOk = false;
                                break;
                            }
                        }

                        // Taken by the writer itself, so the time the pumping thread needs to
                        // notice done isn't counted.
                        end = now();
                        done = true;
                    });

                pumpUntil ([&] { return done.load(); }, 600.0);
                writer.join();

                outcome.allocations = allocationCount() - allocationsBefore;
                outcome.seconds = end - start;
                outcome.ok = repliesOk;

                // The callbacks carry this, and bestOf runs each BareLoop as a temporary, so they
                // must be removed before run returns.
                platform.registerInputReportCallback (device, buffer, 64, nullptr, nullptr);
                platform.registerRemovalCallback (device, nullptr, nullptr);
                platform.unscheduleDevice (device);
                platform.releaseDeviceList();
                return outcome;
            }

        private:
            // Looks at the first byte of the reply only. A chunk may be answered by any of three
            // codes, and the loop goes on in the same way after each.
            static bool expected (uint8_t command, uint8_t replyCode)
            {
                switch (command)
                {
                    case 0xF0:
                        return replyCode == 0xF8;
                    case 0xF1:
                        return replyCode == 0xF9;
                    case 0xF3:
                        return replyCode == 0xF9 || replyCode == 0xFB || replyCode == 0xFE;
                    case 0xF2:
                        return replyCode == 0xFC;
                    default:
                        return false;
                }
            }

            static void onRemoval (void*, int, void*) {}

            static void onInput (void* context, int, void*, int, uint32_t, uint8_t*, long)
            {
                // The report is read from the buffer registered in run, so the pointer and length
                // passed in aren't needed. The copy must be complete before the signal, since the
                // writer reads reply as soon as it wakes.
                auto* self = static_cast<BareLoop*> (context);
                std::memcpy (self->reply, self->buffer, 64);
                self->replied.signal();
            }

            uint8_t buffer[64] {};
            uint8_t reply[64] {};
            juce::WaitableEvent replied;
        };

        /** The tool's component on the simulated platform. */
        Outcome runTool (Rig& rig, TransferTimeouts timeouts)
        {
            rig.mixer->reset (rig.config);
            Outcome outcome;
            // Counted from the list the bare loop sends, not from what the component sent, so both
            // sides are divided by the same number.
            outcome.reports = (int) reportsFor (rig.package).size();

            ComponentRun run (timeouts);

            // Leaves ok false although reports is already set, so a failed run has to be
            // recognised by ok here.
            if (! run.toReady())
                return outcome;

            long allocationsBefore = 0;
            // The count starts when update() calls back, which keeps the work of reaching the
            // ready screen out of it.
            outcome.seconds = run.update ([&] { allocationsBefore = allocationCount(); });
            outcome.allocations = allocationCount() - allocationsBefore;
            outcome.ok = run.complete();
            return outcome;
        }

        // A fixed pause would be spread over the reports and weigh most on the smallest package,
        // distorting the per-chunk figures and their comparison across sizes.
        TransferTimeouts withoutFinishPause()
        {
            TransferTimeouts t;
            t.finishPauseMs = 0;
            return t;
        }

        // Divides by all reports, including the start, block start and finish. The caller must
        // rule out a zero count first.
        double perReport (const Outcome& o) { return o.seconds / o.reports; }

        // The two sides may come from different rounds, since bestOf picks the fastest of each
        // separately.
        struct Pair
        {
            Outcome tool, bare;
        };

        /** Alternating runs, keeping each side's fastest. */
        Pair bestOf (Rig& rig, int runs, TransferTimeouts timeouts)
        {
            Pair best;

            for (int i = 0; i < runs; ++i)
            {
                const auto bare = BareLoop().run (rig);
                const auto tool = runTool (rig, timeouts);

                // One failed transfer discards the earlier rounds as well, so a result is never
                // drawn from a series that partly failed.
                if (! bare.ok || ! tool.ok)
                    return {};

                // The zero count marks the first round. Without that test the default time of 0.0
                // would beat every real run.
                if (best.bare.reports == 0 || bare.seconds < best.bare.seconds)
                    best.bare = bare;

                if (best.tool.reports == 0 || tool.seconds < best.tool.seconds)
                    best.tool = tool;
            }

            return best;
        }

        // The closing false stands where other rows put the result of their comparison, so a
        // failed transfer counts as a missed limit.
        Row failedRow (const std::string& item, const std::string& what)
        {
            return { item, what + ": transfer FAILED", "-", "-", "-", "-", false };
        }
    } // namespace

    std::vector<Row> transferRows (bool quick)
    {
        std::vector<Row> rows;
        const auto fast = withoutFinishPause();

        // Per chunk with a mixer that answers at once, at three sizes.
        std::vector<double> toolPerChunk;
        std::vector<std::pair<uint32_t, Pair>> sizes;

        {
            // Confined to this block so that its destructor has run before the slow Rig further
            // down makes its own platform current.
            Rig rig;

            // The last size is 2^24 - 1, the largest length that fits the three length bytes of
            // the start report. The ascending order matters to the allocation row, which takes the
            // first two entries.
            for (const auto length : { 64u * 1024u, 1024u * 1024u, 16u * 1024u * 1024u - 1u })
            {
                if (quick && length > 1024u * 1024u)
                    continue;

                rig.usePackage (packageOf (length));
                const auto runs = length > 1024u * 1024u ? 1 : (quick ? 3 : 5);
                sizes.push_back ({ length, bestOf (rig, runs, fast) });
            }
        }

        for (const auto& [length, pair] : sizes)
        {
            const auto name = length < 1024u * 1024u
                                  ? juce::String (length / 1024) + " KiB"
                                  : (length == 1024u * 1024u ? juce::String ("1 MiB") : juce::String ("16 MiB - 1"));
            const auto what = ("per chunk, instant mixer, " + name + " package, us").toStdString();

            if (pair.tool.reports == 0)
            {
                rows.push_back (failedRow (length == 1024u * 1024u ? "transfer" : "scale", what));
                continue;
            }

            // Both sides have the same number of reports, so this equals the ratio of the total
            // times.
            const auto ratio = perReport (pair.tool) / perReport (pair.bare);
            toolPerChunk.push_back (perReport (pair.tool));
            rows.push_back ({ length == 1024u * 1024u ? "transfer" : "scale",
                              what,
                              fixed (perReport (pair.tool) * 1e6, 1),
                              fixed (perReport (pair.bare) * 1e6, 1) + " (bare loop)",
                              fixed (ratio, 2),
                              "<= 1.30",
                              ratio <= 1.3 });
        }

        // Failed sizes were left out of the list, and a spread needs at least two values. With 10
        // us and 12 us per chunk it would be 1.20, within the limit.
        if (toolPerChunk.size() > 1)
        {
            const auto spread = *std::max_element (toolPerChunk.begin(), toolPerChunk.end())
                                / *std::min_element (toolPerChunk.begin(), toolPerChunk.end());
            rows.push_back ({ "scale",
                              "per chunk, largest over smallest across package sizes",
                              fixed (spread, 2),
                              "-",
                              fixed (spread, 2),
                              "<= 1.25 (flat)",
                              spread <= 1.25 });
        }

        // Allocations in the steady state: the difference between two package
        // sizes is what the extra chunks cost, with every fixed cost gone.
        if (sizes.size() >= 2 && sizes[0].second.tool.reports != 0 && sizes[1].second.tool.reports != 0)
        {
            const auto& small = sizes[0].second;
            const auto& large = sizes[1].second;
            // 1 MiB takes 16916 reports and 64 KiB takes 1061, so the costs are spread over 15855
            // extra chunks. The limit of 0.01 then allows the tool fewer than 159 allocations
            // beyond the bare loop's.
            const auto extra = (double) (large.tool.reports - small.tool.reports);
            const auto tool = (double) (large.tool.allocations - small.tool.allocations) / extra;
            const auto bare = (double) (large.bare.allocations - small.bare.allocations) / extra;
            rows.push_back ({ "alloc",
                              "allocations per chunk in the steady state, tool beyond the bare loop",
                              fixed (tool - bare, 3),
                              fixed (bare, 2) + " (bare loop: the simulated device's own)",
                              "-",
                              "0 (< 0.01)",
                              tool - bare < 0.01 });
        }

        // A realistic bus: every reply takes 1 ms.
        {
            MixerProtocol::Config slow;
            slow.replyDelayMs = 1;
            Rig rig (slow);
            rig.usePackage (packageOf (quick ? 64u * 1024u : 1024u * 1024u));
            // The default timeouts keep the finish pause in, as this row times the whole update.
            // At 1 ms a reply, the 16916 reports of 1 MiB take about 17 s, so the 2 % limit leaves
            // the tool roughly a third of a second.
            const auto pair = bestOf (rig, 1, TransferTimeouts {});
            const auto what = std::string ("whole update, mixer answering after 1 ms, ") + (quick ? "64 KiB" : "1 MiB")
                              + " package, s";

            if (pair.tool.reports == 0)
            {
                rows.push_back (failedRow ("bus", what));
            }
            else
            {
                const auto ratio = pair.tool.seconds / pair.bare.seconds;
                rows.push_back ({ "bus",
                                  what,
                                  fixed (pair.tool.seconds, 2),
                                  fixed (pair.bare.seconds, 2) + " (bare loop)",
                                  fixed (ratio, 3),
                                  "<= 1.020",
                                  ratio <= 1.02 });
            }
        }

        return rows;
    }

    //==============================================================================
    int memoryChild()
    {
        // A package whose main block is 8 MiB, beside two small ones.
        constexpr uint32_t mainBlock = 8u * 1024u * 1024u;
        Rig rig;

        {
            // The inner scope frees these three blocks as soon as the package is built, so they
            // don't add to the resident memory read later.
            juce::MemoryBlock a (mainBlock), b (100 * 1024), c (1000);
            juce::Random (1).fillBitsRandomly (a.getData(), a.getSize());
            juce::Random (2).fillBitsRandomly (b.getData(), b.getSize());
            juce::Random (3).fillBitsRandomly (c.getData(), c.getSize());
            rig.usePackage (UpdPackage::build (110, { { true, a }, { true, b }, { true, c } }));
        }

        ComponentRun run (withoutFinishPause());
        run.toReady();
        pumpUntil ([] { return false; }, 0.5);

        // Nothing of the benchmark's own set-up may count: the package in
        // memory goes before the ready screen's figure is taken.
        rig.package.reset();
        pumpUntil ([] { return false; }, 0.2);

        const auto ready = residentBytes();
        // Comes after the ready figure and right before the update, so the peak covers the update
        // and not the set-up above.
        resetPeakResident();
        run.update();

        const auto peak = peakResidentBytes();
        // Prints the ready figure, the peak and 1 or 0 for a completed update. The return value is
        // 0 either way, so a failed update shows only in that last number.
        std::printf ("memory %ld %ld %d\n", ready, peak, run.complete() ? 1 : 0);
        std::fflush (stdout);
        return 0;
    }
} // namespace bench
