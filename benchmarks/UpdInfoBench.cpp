// kvx-upd info on a package of ten 15 MiB blocks, as a user runs it: exec to
// exit, against reading and copying the same bytes in this process in the
// same run; and the child's peak resident memory.

#include "Bench.h"
#include "update/UpdPackage.h"
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench
{
    namespace
    {
        struct Exit
        {
            double seconds = -1.0;
            int code = -1;
        };

        // Its output goes nowhere: only the work is timed. The kernel charges a
        // child the pages of this process up to its exec, so the peak memory is
        // taken through the small helper that runs the tool in its place.
        Exit runToExit (const std::string& tool, const std::vector<std::string>& args)
        {
            std::vector<char*> argv { const_cast<char*> (tool.c_str()) };

            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));

            argv.push_back (nullptr);

            Exit result;
            const auto start = now();
            const auto pid = fork();

            if (pid == 0)
            {
                const int null = open ("/dev/null", O_WRONLY);
                dup2 (null, 1);
                execv (tool.c_str(), argv.data());
                _exit (127);
            }

            int status = 0;
            rusage usage {};

            if (pid > 0 && wait4 (pid, &status, 0, &usage) == pid && WIFEXITED (status))
            {
                result.seconds = now() - start;
                result.code = WEXITSTATUS (status);
            }

            return result;
        }

        long peakKiBOf (const std::string& helper, const std::string& tool, const std::vector<std::string>& args)
        {
            juce::StringArray command { helper, tool };

            for (const auto& a : args)
                command.add (a);

            juce::ChildProcess process;

            if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                return -1;

            const auto output = process.readAllProcessOutput();
            process.waitForProcessToFinish (60000);
            const auto at = output.indexOf ("peak-rss-kib ");
            return at >= 0 ? (long) output.substring (at + 13).getLargeIntValue() : -1;
        }

        // The file through one buffer of the size the check uses, from the page cache.
        double readThrough (const std::string& path, std::vector<uint8_t>& buffer)
        {
            const auto start = now();
            const int fd = open (path.c_str(), O_RDONLY);

            if (fd < 0)
                return -1.0;

            volatile uint8_t sink = 0;

            for (ssize_t n; (n = read (fd, buffer.data(), buffer.size())) > 0;)
                sink = buffer[(size_t) n - 1];

            close (fd);
            juce::ignoreUnused (sink);
            return now() - start;
        }
    } // namespace

    std::vector<Row> updInfoRows (const std::string& tool, const std::string& peakHelper)
    {
        std::vector<Row> rows;
        constexpr size_t blockSize = 15 * 1024 * 1024;

        juce::MemoryBlock block (blockSize);
        juce::Random (7).fillBitsRandomly (block.getData(), blockSize);

        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("kvx-bench-info-" + juce::String (juce::Time::getMillisecondCounter()))
                              .withFileExtension ("upd");

        {
            std::vector<std::unique_ptr<juce::MemoryInputStream>> streams;
            std::vector<UpdPackage::BlockSource> sources;

            for (int i = 0; i < UpdPackage::numBlocks; ++i)
            {
                streams.push_back (std::make_unique<juce::MemoryInputStream> (block, false));
                sources.push_back ({ true, streams.back().get() });
            }

            juce::FileOutputStream out (file);
            UpdPackage::write (out, 110, sources);
        }

        const auto path = file.getFullPathName().toStdString();
        const auto size = (double) file.getSize();
        std::vector<uint8_t> buffer (256 * 1024);
        std::vector<uint8_t> copy (buffer.size());
        std::vector<double> infoTimes, readTimes, copyTimes, peaks;
        volatile uint8_t copySink = 0;
        bool accepted = true;

        // Alternating, so that all three see the same machine.
        for (int run = 0; run < 5; ++run)
        {
            const auto info = runToExit (tool, { "info", path });
            accepted = accepted && info.code == 0;
            infoTimes.push_back (info.seconds);
            peaks.push_back ((double) peakKiBOf (peakHelper, tool, { "info", path }));

            readTimes.push_back (readThrough (path, buffer));

            const auto start = now();

            // Into a buffer of the check's size, as read() fills it.
            for (int i = 0; i < UpdPackage::numBlocks; ++i)
                for (size_t done = 0; done < blockSize; done += copy.size())
                    std::memcpy (copy.data(), static_cast<const uint8_t*> (block.getData()) + done, copy.size());

            copyTimes.push_back (now() - start);
            copySink = copy[7];
        }

        file.deleteFile();
        juce::ignoreUnused (copySink);

        const auto gbps = [size] (double seconds) { return size / seconds / 1e9; };
        const auto infoTime = median (infoTimes);
        const auto peakMiB = median (peaks) / 1024.0;

        rows.push_back (
            { "info",
              std::string ("kvx-upd info on a ") + fixed (size / 1e6, 0) + " MB package, exec to exit, GB/s"
                  + (accepted ? "" : " (package NOT accepted)"),
              fixed (gbps (infoTime), 2),
              fixed (gbps (median (readTimes)), 2) + " (read) / " + fixed (gbps (median (copyTimes)), 2) + " (memcpy)",
              fixed (infoTime / median (readTimes), 2) + "x read",
              ">= 1.00 GB/s",
              accepted && gbps (infoTime) >= 1.0 });
        rows.push_back ({ "info",
                          "kvx-upd info on that package: peak resident memory, MiB",
                          fixed (peakMiB, 1),
                          fixed (size / (1024.0 * 1024.0), 1) + " (package)",
                          "-",
                          "< 16 MiB",
                          peakMiB < 16.0 });
        return rows;
    }
} // namespace bench
