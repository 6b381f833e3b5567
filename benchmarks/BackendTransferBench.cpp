// The transfer on the path the tool ships on Linux: the component, the device
// logic and the Linux backend with its reader thread, its queue and the
// message thread, over stand-in hidraw nodes. Against a bare request/reply
// loop of two threads, a writer and a reader, over the same nodes. And the
// update as a bus carries it, in frames, beside the bus's own limit: through
// the window and through `kvx-upd flash`.

#include "Bench.h"
#include "ComponentRun.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/native/linux/HidPlatformLinux.h"
#include "BusMixer.h"
#include "FlashCommand.h"
#include "update/MainComponent.h"
#include "update/UpdPackage.h"
#include "ui/ZuvezButton.h"
#include <cmath>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace bench
{
    namespace
    {
        using Report = std::array<uint8_t, 64>;

        struct Outcome
        {
            double seconds = 0.0;
            int reports = 0;
            bool ok = false;

            // Medians over the run, from the node's time stamps: a report's
            // write to its reply's read by the reader, and that read to the
            // next report's write.
            double toReply = 0.0, toNextWrite = 0.0;
        };

        juce::MemoryBlock packageOf (uint32_t length)
        {
            juce::MemoryBlock data (length);
            juce::Random (int (length) + 7).fillBitsRandomly (data.getData(), length);
            return UpdPackage::build (110, { { true, data } });
        }

        /** Every report the tool sends for a package, in order. */
        std::vector<Report> reportsFor (const juce::MemoryBlock& package)
        {
            const auto* bytes = static_cast<const uint8_t*> (package.getData());
            const auto parsed = UpdPackage::parse (bytes, (int64_t) package.getSize());
            std::vector<Report> reports;

            Report start {};
            start[0] = 0xF0;
            start[2] = (uint8_t) (parsed.version >> 4);
            start[3] = (uint8_t) (parsed.version << 4);

            for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
            {
                const auto& b = parsed.blocks[i];
                const uint8_t d[] = { (uint8_t) ((i + 1) | (b.write ? 0x80 : 0)),
                                      (uint8_t) b.length,
                                      (uint8_t) (b.length >> 8),
                                      (uint8_t) (b.length >> 16),
                                      (uint8_t) b.crc,
                                      (uint8_t) (b.crc >> 8) };
                std::memcpy (start.data() + 4 + 6 * i, d, sizeof (d));
            }

            reports.push_back (start);

            for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
            {
                const auto& b = parsed.blocks[i];

                if (! b.write)
                    continue;

                reports.push_back ({ 0xF1, (uint8_t) (i + 1) });

                for (uint32_t offset = 0; offset < b.length; offset += 62)
                {
                    Report chunk { 0xF3, (uint8_t) (i + 1) };
                    std::memcpy (
                        chunk.data() + 2, bytes + b.dataOffset + offset, juce::jmin ((uint32_t) 62, b.length - offset));
                    reports.push_back (chunk);
                }
            }

            reports.push_back ({ 0xF2 });
            return reports;
        }

        bool expected (uint8_t command, uint8_t reply)
        {
            switch (command)
            {
                case 0xF0:
                    return reply == 0xF8;
                case 0xF1:
                    return reply == 0xF9;
                case 0xF3:
                    return reply == 0xF9 || reply == 0xFB || reply == 0xFE;
                case 0xF2:
                    return reply == 0xFC;
                default:
                    return false;
            }
        }

        void addBreakdown (Outcome& o, const std::vector<BusMixer::Stamp>& stamps)
        {
            std::vector<double> toReply, toNext;

            for (size_t i = 0; i < stamps.size(); ++i)
            {
                if (stamps[i].read <= 0.0)
                    continue;

                toReply.push_back (stamps[i].read - stamps[i].written);

                if (i + 1 < stamps.size())
                    toNext.push_back (stamps[i + 1].written - stamps[i].read);
            }

            o.toReply = median (toReply);
            o.toNextWrite = median (toNext);
        }

        //==============================================================================
        /** A writer that writes a report and waits for its reply, and a reader
            that reads the node and hands each reply over, with nothing in
            between; the writer pauses after the finish reply as the tool does. */
        Outcome runBareLoop (HidNodeSource& source,
                             BusMixer& nodes,
                             const std::vector<Report>& reports,
                             int finishPauseMs)
        {
            Outcome outcome;
            auto writeNode = source.open (BusMixer::nodePath);
            auto readNode = source.open (BusMixer::nodePath);

            if (writeNode == nullptr || readNode == nullptr)
                return outcome;

            std::atomic<bool> quit { false };
            juce::WaitableEvent replied;
            std::mutex replyLock;
            Report reply {};

            std::thread reader (
                [&]
                {
                    uint8_t data[4097];

                    while (! quit)
                    {
                        const auto n = readNode->read (data, sizeof (data), 50);

                        if (n <= 0)
                            continue;

                        {
                            const std::lock_guard<std::mutex> l (replyLock);
                            std::memcpy (reply.data(), data, (size_t) juce::jmin (n, 64L));
                        }

                        replied.signal();
                    }
                });

            bool ok = true;
            const auto start = now();

            for (const auto& report : reports)
            {
                uint8_t out[65] {};
                std::memcpy (out + 1, report.data(), report.size());
                replied.reset();

                if (writeNode->write (out, sizeof (out)) != (long) sizeof (out) || ! replied.wait (10000))
                {
                    ok = false;
                    break;
                }

                uint8_t code;

                {
                    const std::lock_guard<std::mutex> l (replyLock);
                    code = reply[0];
                }

                if (! expected (report[0], code))
                {
                    ok = false;
                    break;
                }
            }

            if (ok && finishPauseMs > 0)
                juce::Thread::sleep (finishPauseMs);

            outcome.seconds = now() - start;
            quit = true;
            reader.join();

            outcome.reports = (int) reports.size();
            outcome.ok = ok && nodes.receivedWholePackage();
            addBreakdown (outcome, nodes.stamps());
            return outcome;
        }

        /** The tool's component on the Linux backend, over the same nodes. */
        Outcome runTool (BusMixer& nodes, const std::vector<Report>& reports, TransferTimeouts timeouts)
        {
            Outcome outcome;
            ComponentRun run (timeouts);

            if (! run.toReady())
                return outcome;

            outcome.seconds = run.update();
            outcome.reports = (int) reports.size();
            outcome.ok = run.complete() && nodes.receivedWholePackage();
            addBreakdown (outcome, nodes.stamps());
            return outcome;
        }

        struct Pair
        {
            Outcome tool, bare;
        };

        /** The package in a folder of its own, the tool pointed at it, and
            the Linux backend current over one stand-in node and its mixer. */
        struct Rig
        {
            Rig (const juce::MemoryBlock& packageData, BusMixer::Timing timing)
                : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("kvx-bench-backend-" + juce::String (juce::Time::getMillisecondCounter())))
                , package (folder.getChildFile (UpdPackage::preferredFileName))
                , reports (reportsFor (packageData))
            {
                folder.createDirectory();
                package.replaceWithData (packageData.getData(), packageData.getSize());
                MainComponent::setPackageFolderForTesting (folder);

                auto nodes = std::make_unique<SocketNodeSource>();
                source = nodes.get();
                mixer = std::make_unique<BusMixer> (*nodes, timing);
                backend = std::make_unique<LinuxHidPlatform> (std::move (nodes));
                HidPlatform::setCurrent (backend.get());
            }

            ~Rig()
            {
                // The backend's threads watch the node through the mixer: they end first.
                HidPlatform::setCurrent (nullptr);
                backend.reset();
                mixer.reset();
                MainComponent::setPackageFolderForTesting ({});
                folder.deleteRecursively();
            }

            Outcome bare (int finishPauseMs)
            {
                mixer->reset ({});
                return runBareLoop (*source, *mixer, reports, finishPauseMs);
            }

            Outcome tool (TransferTimeouts timeouts)
            {
                mixer->reset ({});
                return runTool (*mixer, reports, timeouts);
            }

            /** `kvx-upd flash --yes` in this process, on the same backend. */
            Outcome flash (TransferTimeouts timeouts)
            {
                mixer->reset ({});
                Outcome outcome;
                const auto runtime = folder.getChildFile ("runtime");
                runtime.createDirectory();
                ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

                FlashCommand::Options options;
                options.package = package;
                options.yes = true;
                options.timeouts = timeouts;
                options.runtimeFolder = runtime;

                std::ostringstream out, err;
                FlashCommand::Console console { out, err };
                console.readLine = [] (std::string&) { return false; };
                console.interrupted = [] { return false; };

                const auto start = now();
                const auto code = FlashCommand (options, console).run();
                outcome.seconds = now() - start;
                outcome.reports = (int) reports.size();
                outcome.ok = code == FlashCommand::complete && mixer->receivedWholePackage();
                addBreakdown (outcome, mixer->stamps());

                if (! outcome.ok)
                    std::cerr << "kvx-upd flash: " << code << ": " << err.str() << std::endl;

                return outcome;
            }

            const juce::File folder, package;
            const std::vector<Report> reports;
            SocketNodeSource* source = nullptr;
            std::unique_ptr<BusMixer> mixer;
            std::unique_ptr<LinuxHidPlatform> backend;

            JUCE_DECLARE_NON_COPYABLE (Rig)
        };

        /** Alternating runs on one backend and one node, keeping each side's
            fastest; empty when any run failed. */
        Pair bestOf (const juce::MemoryBlock& package, int runs, int replyDelayUs, TransferTimeouts timeouts)
        {
            Rig rig (package, { replyDelayUs, 0 });
            Pair best;

            for (int i = 0; i < runs && rig.mixer->isValid(); ++i)
            {
                const auto bare = rig.bare (timeouts.finishPauseMs);
                const auto tool = rig.tool (timeouts);

                if (! bare.ok || ! tool.ok)
                {
                    best = {};
                    break;
                }

                if (best.bare.reports == 0 || bare.seconds < best.bare.seconds)
                    best.bare = bare;

                if (best.tool.reports == 0 || tool.seconds < best.tool.seconds)
                    best.tool = tool;
            }

            return best;
        }

        //==============================================================================
        /** An update's length on a bus, in frames, from the node's time stamps.

            Each round trip takes the frame its report goes out in (the reply
            can be read from the next boundary), then as many frames as the
            host's hand-off, from that reply's arrival to the next report's
            write, spans: a write within one frame of the reply goes out at
            the following boundary, a later one a frame later for every frame
            it missed. The last reply is read in one more frame. So the limit
            is two frames per report: a bus can send a report only in a frame
            after the one in which the previous reply came.

            Counting from the reply's own arrival leaves out how late the
            stand-in mixer's thread woke for it, so that only the host's
            hand-offs lose frames. */
        struct Frames
        {
            long frames = 0, limit = 0;
            int roundTrips = 0, lost = 0, lostAtReader = 0;
            // Over the round trips that lost a frame: reply sent to read by
            // the reader, and read to the next write, us (median).
            double lostWakeUs = 0.0, lostOnwardUs = 0.0;
            bool ok = false;
        };

        Frames countFrames (const std::vector<BusMixer::Stamp>& stamps, size_t reports, int periodUs)
        {
            Frames f;

            if (stamps.size() != reports || reports == 0 || periodUs <= 0)
                return f;

            const auto period = periodUs * 1e-6;
            std::vector<double> wakes, onwards;

            for (size_t i = 0; i < stamps.size(); ++i)
            {
                const auto& s = stamps[i];

                if (s.replied <= 0.0 || s.read <= 0.0)
                    return {};

                ++f.frames;

                if (i + 1 == stamps.size())
                {
                    ++f.frames;
                    break;
                }

                const auto handOff = stamps[i + 1].written - s.replied;
                const auto spanned = (long) std::max (1.0, std::ceil (handOff / period));
                f.frames += spanned;

                if (spanned > 1)
                {
                    ++f.lost;
                    const auto wake = s.read - s.replied, onward = stamps[i + 1].written - s.read;
                    f.lostAtReader += wake > onward ? 1 : 0;
                    wakes.push_back (wake * 1e6);
                    onwards.push_back (onward * 1e6);
                }
            }

            f.roundTrips = (int) stamps.size();
            f.limit = 2L * f.roundTrips;
            f.lostWakeUs = wakes.empty() ? 0.0 : median (wakes);
            f.lostOnwardUs = onwards.empty() ? 0.0 : median (onwards);
            f.ok = true;
            return f;
        }

        Frames framesOf (const Outcome& o, const BusMixer& mixer)
        {
            return o.ok ? countFrames (mixer.stamps(), (size_t) o.reports, mixer.framePeriodUs()) : Frames {};
        }

        std::string percent (int part, int whole) { return fixed (whole > 0 ? 100.0 * part / whole : 0.0, 2); }

        /** A way of updating beside the limit and the bare loop, and the
            round trips it lost a frame in. */
        void addWayRows (std::vector<Row>& rows,
                         const std::string& way,
                         const std::string& bus,
                         const Frames& f,
                         const Frames& bare,
                         int periodUs,
                         bool fullSpeed)
        {
            const auto what = way + ", " + bus;

            if (! f.ok || ! bare.ok)
            {
                rows.push_back ({ "frames", what + ": transfer FAILED", "-", "-", "-", "-", false });
                return;
            }

            const auto ratio = (double) f.frames / (double) f.limit;
            const auto bareRatio = (double) bare.frames / (double) bare.limit;
            rows.push_back ({ "frames",
                              what + ", frames",
                              std::to_string (f.frames) + " (" + fixed (f.frames * periodUs * 1e-6, 2) + " s)",
                              std::to_string (f.limit) + " (limit); bare loop " + std::to_string (bare.frames) + " ("
                                  + fixed (bareRatio, 4) + ")",
                              fixed (ratio, 4),
                              fullSpeed ? "<= 1.01" : "(figure)",
                              fullSpeed ? ratio <= 1.01 : true });

            // What lost the frames: the reader's wake-up for the reply, or
            // everything from its read to the next write (the queue, the
            // message thread, the worker's wake-up and the bounded write's
            // thread), whichever took longer in each such round trip.
            const auto onward = f.lost - f.lostAtReader;
            rows.push_back ({ "frames",
                              "of which: round trips that lost a frame, %; in them (medians) reply to its read by the "
                              "reader "
                                  + fixed (f.lostWakeUs, 0) + " us, read to the next write " + fixed (f.lostOnwardUs, 0)
                                  + " us; the latter the longer in " + std::to_string (onward) + " of "
                                  + std::to_string (f.lost),
                              percent (f.lost, f.roundTrips),
                              percent (bare.lost, bare.roundTrips) + " (bare loop)",
                              "-",
                              "(breakdown)",
                              true });
        }

        /** Both ways of updating and the bare loop on one bus, one run each:
            the figures are counts of frames, which a run repeats. */
        void addBusRows (std::vector<Row>& rows, const juce::MemoryBlock& package, const std::string& size)
        {
            struct Speed
            {
                const char* name;
                int periodUs;
                bool full;
            };

            for (const auto speed : { Speed { "full-speed bus (1 ms frames)", 1000, true },
                                      Speed { "high-speed bus (125 us microframes)", 125, false } })
            {
                Rig rig (package, { 0, speed.periodUs });

                if (! rig.mixer->isValid())
                    return;

                const TransferTimeouts timeouts;
                const auto bare = framesOf (rig.bare (timeouts.finishPauseMs), *rig.mixer);
                const auto window = framesOf (rig.tool (timeouts), *rig.mixer);
                const auto flash = framesOf (rig.flash (timeouts), *rig.mixer);
                const auto bus = std::string (speed.name) + ", " + size + " package";

                addWayRows (rows,
                            "whole update through the window on the Linux backend",
                            bus,
                            window,
                            bare,
                            speed.periodUs,
                            speed.full);
                addWayRows (rows, "kvx-upd flash on the Linux backend", bus, flash, bare, speed.periodUs, speed.full);
            }
        }

        double perReport (const Outcome& o) { return o.seconds / o.reports; }

        Row failedRow (const std::string& item, const std::string& what)
        {
            return { item, what + ": transfer FAILED", "-", "-", "-", "-", false };
        }
    } // namespace

    std::vector<Row> backendTransferRows (bool quick)
    {
        std::vector<Row> rows;

        // Per chunk with a mixer that answers at once.
        {
            TransferTimeouts fast;
            fast.finishPauseMs = 0;
            const auto length = quick ? 64u * 1024u : 1024u * 1024u;
            const auto pair = bestOf (packageOf (length), quick ? 3 : 5, 0, fast);
            const auto what = std::string ("per chunk on the Linux backend, instant mixer, ")
                              + (quick ? "64 KiB" : "1 MiB") + " package, us";

            if (pair.tool.reports == 0)
            {
                rows.push_back (failedRow ("backend", what));
            }
            else
            {
                const auto ratio = perReport (pair.tool) / perReport (pair.bare);
                rows.push_back ({ "backend",
                                  what,
                                  fixed (perReport (pair.tool) * 1e6, 1),
                                  fixed (perReport (pair.bare) * 1e6, 1) + " (bare loop)",
                                  fixed (ratio, 2),
                                  "<= 1.30",
                                  ratio <= 1.3 });

                // Where a round trip goes: the same split for both.
                rows.push_back ({ "backend",
                                  "of which: report written to reply read by the reader, us (median)",
                                  fixed (pair.tool.toReply * 1e6, 1),
                                  fixed (pair.bare.toReply * 1e6, 1) + " (bare loop)",
                                  fixed (pair.tool.toReply / pair.bare.toReply, 2),
                                  "(breakdown)",
                                  true });
                rows.push_back ({ "backend",
                                  "of which: reply read to the next report written, us (median)",
                                  fixed (pair.tool.toNextWrite * 1e6, 1),
                                  fixed (pair.bare.toNextWrite * 1e6, 1) + " (bare loop)",
                                  fixed (pair.tool.toNextWrite / pair.bare.toNextWrite, 2),
                                  "(breakdown)",
                                  true });
            }
        }

        // A bus: every reply comes 1 ms after its report was written.
        {
            const auto length = quick ? 64u * 1024u : 1024u * 1024u;
            const auto pair = bestOf (packageOf (length), quick ? 1 : 2, 1000, TransferTimeouts {});
            const auto what =
                std::string ("whole update on the Linux backend, mixer answering 1 ms after each report, ")
                + (quick ? "64 KiB" : "1 MiB") + " package, s";

            if (pair.tool.reports == 0)
            {
                rows.push_back (failedRow ("backend", what));
            }
            else
            {
                const auto ratio = pair.tool.seconds / pair.bare.seconds;
                rows.push_back ({ "backend",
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

    std::vector<Row> busRows (bool quick)
    {
        std::vector<Row> rows;
        addBusRows (rows, packageOf (quick ? 64u * 1024u : 1024u * 1024u), quick ? "64 KiB" : "1 MiB");
        return rows;
    }
} // namespace bench
