// The transfer on the path the tool ships on Linux: the component, the device
// logic and the Linux backend with its reader thread, its queue and the
// message thread, over stand-in hidraw nodes. Against a bare request/reply
// loop of two threads, a writer and a reader, over the same nodes.

#include "Bench.h"
#include "ComponentRun.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/native/linux/HidPlatformLinux.h"
#include "MixerNodeSource.h"
#include "update/MainComponent.h"
#include "update/UpdPackage.h"
#include "ui/ZuvezButton.h"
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

        void addBreakdown (Outcome& o, const std::vector<MixerNodeSource::Stamp>& stamps)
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
        Outcome runBareLoop (MixerNodeSource& nodes, const std::vector<Report>& reports, int finishPauseMs)
        {
            Outcome outcome;
            auto writeNode = nodes.open (MixerNodeSource::nodePath);
            auto readNode = nodes.open (MixerNodeSource::nodePath);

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
        Outcome runTool (MixerNodeSource& nodes, const std::vector<Report>& reports, TransferTimeouts timeouts)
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

        /** Alternating runs on one backend and one set of nodes, keeping each
            side's fastest; empty when any run failed. */
        Pair bestOf (const juce::MemoryBlock& package, int runs, int replyDelayUs, TransferTimeouts timeouts)
        {
            auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("kvx-bench-backend-" + juce::String (juce::Time::getMillisecondCounter()));
            folder.createDirectory();
            folder.getChildFile (UpdPackage::preferredFileName).replaceWithData (package.getData(), package.getSize());
            MainComponent::setPackageFolderForTesting (folder);

            auto source = std::make_unique<MixerNodeSource> (MixerProtocol::Config {}, replyDelayUs);
            auto& nodes = *source;
            auto backend = std::make_unique<LinuxHidPlatform> (std::move (source));
            HidPlatform::setCurrent (backend.get());

            const auto reports = reportsFor (package);
            Pair best;

            for (int i = 0; i < runs && nodes.isValid(); ++i)
            {
                nodes.reset ({});
                const auto bare = runBareLoop (nodes, reports, timeouts.finishPauseMs);
                nodes.reset ({});
                const auto tool = runTool (nodes, reports, timeouts);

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

            HidPlatform::setCurrent (nullptr);
            backend.reset();
            MainComponent::setPackageFolderForTesting ({});
            folder.deleteRecursively();
            return best;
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
} // namespace bench
