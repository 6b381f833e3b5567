// Whole processes: start-up and memory against an empty window app, the cost
// of sitting idle on the ready screen, and memory during a transfer (in a
// fresh process of this benchmark, so nothing measured before counts).

#include "Bench.h"
#include "update/UpdPackage.h"
#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to every child, so that it runs with this process's settings, such as the X display.
extern char** environ;

namespace bench
{
    namespace
    {
        // One spawned process with its standard output on a pipe. waitFor reads that output line
        // by line, stop ends and reaps the process, and the destructor does both clean-ups, so a
        // Child's scope bounds the life of its process.
        class Child final
        {
        public:
            Child (const std::string& path, const std::vector<std::string>& args)
            {
                int fds[2];

                // Leaves pid and fd at -1, on which waitFor gives up at once and stop does
                // nothing.
                if (pipe (fds) != 0)
                    return;

                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init (&actions);
                // In the child the pipe's write end becomes standard output, and the read end,
                // which belongs to the parent, is closed.
                posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
                posix_spawn_file_actions_addclose (&actions, fds[0]);

                std::vector<char*> argv { const_cast<char*> (path.c_str()) };

                for (const auto& a : args)
                    argv.push_back (const_cast<char*> (a.c_str()));

                argv.push_back (nullptr);
                // Read just before the spawn, so that starting the process counts. It is the same
                // monotonic clock as FirstPaintProbe prints, which is what allows the two to be
                // subtracted.
                started = now();

                if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
                    pid = -1;

                posix_spawn_file_actions_destroy (&actions);
                // The parent must give up its own write end; while it is open, read would never
                // report the end of the output after the child exits.
                close (fds[1]);
                fd = fds[0];
            }

            ~Child()
            {
                // The child is stopped before the read end closes, so it does not print into a
                // broken pipe.
                stop();

                if (fd >= 0)
                    close (fd);
            }

            /** The number after "word " on the child's output; -1 on timeout. */
            double waitFor (const std::string& word, double timeoutSeconds)
            {
                const auto end = now() + timeoutSeconds;

                for (;;)
                {
                    // Only whole lines are taken; the start of an unfinished one stays in the
                    // buffer for the next chunk. Lines before the wanted one are dropped, lines
                    // after it are kept for a later call.
                    for (auto pos = buffer.find ('\n'); pos != std::string::npos; pos = buffer.find ('\n'))
                    {
                        const auto line = buffer.substr (0, pos);
                        buffer.erase (0, pos + 1);

                        // The space belongs to the match: "painted 12.5" answers to "painted", a
                        // longer word with the same start does not.
                        if (line.rfind (word + " ", 0) == 0)
                        {
                            // Kept whole, because the memory line carries three numbers and the
                            // return value is only the first.
                            lastLine = line.substr (word.size() + 1);
                            return std::atof (lastLine.c_str());
                        }
                    }

                    const auto left = end - now();

                    if (pid <= 0 || left <= 0)
                        return -1.0;

                    pollfd p { fd, POLLIN, 0 };

                    // The extra millisecond rounds up: with 0.4 ms left the cast gives 0, and poll
                    // would spin instead of waiting 1 ms. A timeout or a signal goes back to the
                    // check of the time left.
                    if (poll (&p, 1, (int) (left * 1000) + 1) <= 0)
                        continue;

                    char chunk[512];
                    const auto n = read (fd, chunk, sizeof (chunk));

                    // The output has ended or failed, so the wanted line can no longer come and
                    // the timeout need not be sat out.
                    if (n <= 0)
                        return -1.0;

                    buffer.append (chunk, (size_t) n);
                }
            }

            // Asks with SIGTERM, waits up to 3 s (300 naps of 10 ms), then kills. Either way the
            // process is reaped.
            void stop()
            {
                if (pid > 0)
                {
                    kill (pid, SIGTERM);
                    int status = 0;

                    for (int i = 0; i < 300 && waitpid (pid, &status, WNOHANG) == 0; ++i)
                        std::this_thread::sleep_for (std::chrono::milliseconds (10));

                    // If the loop has already reaped the child, this returns -1 rather than 0, so
                    // no SIGKILL goes to a process id that may have been given away again.
                    if (waitpid (pid, &status, WNOHANG) == 0)
                    {
                        kill (pid, SIGKILL);
                        waitpid (pid, &status, 0);
                    }

                    // Makes a second call do nothing; the idle runs stop their children themselves
                    // and the destructor calls stop again.
                    pid = -1;
                }
            }

            pid_t pid = -1;
            int fd = -1;
            double started = 0.0;
            std::string buffer, lastLine;
        };

        // Totals since the threads started, so a single one says little: idleOf takes two and
        // works with the difference.
        struct Usage
        {
            double cpuSeconds = 0.0;
            long switches = 0;
            std::vector<std::pair<std::string, long>> perThread;
        };

        // Reads to the end of the stream, as files under /proc do not tell their size. A file that
        // cannot be opened gives an empty string, which counts as 0 when a thread ends between the
        // listing and the reading.
        std::string readFile (const std::string& path)
        {
            std::ifstream in (path);
            return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        }

        // CPU time from each thread's schedstat (nanoseconds; stat's ticks are
        // too coarse for 10 ms), context switches from each thread's status.
        Usage usageOf (pid_t pid)
        {
            Usage usage;
            const auto taskDir = "/proc/" + std::to_string (pid) + "/task";

            if (auto* dir = opendir (taskDir.c_str()))
            {
                while (auto* entry = readdir (dir))
                {
                    if (entry->d_name[0] == '.')
                        continue;

                    const auto base = taskDir + "/" + entry->d_name;
                    // atof stops after the first number, the time spent on the CPU: 2500000
                    // becomes 0.0025 s.
                    usage.cpuSeconds += std::atof (readFile (base + "/schedstat").c_str()) * 1e-9;

                    long switches = 0;
                    std::istringstream status (readFile (base + "/status"));

                    // The text matches both the voluntary and the nonvoluntary line, and the two
                    // are added: 120 and 5 give 125.
                    for (std::string l; std::getline (status, l);)
                        if (l.find ("ctxt_switches:") != std::string::npos)
                            switches += std::atol (l.c_str() + l.find (':') + 1);

                    auto name = readFile (base + "/comm");

                    if (! name.empty() && name.back() == '\n')
                        name.pop_back();

                    usage.switches += switches;
                    usage.perThread.push_back ({ name, switches });
                }

                closedir (dir);
            }

            return usage;
        }

        // Pairs the threads of two snapshots by name. One that went from 40 to 55 switches gives
        // "name:15 ", a new thread counts from 0, and one without a change is left out.
        std::string perThreadChange (const Usage& before, const Usage& after)
        {
            std::string text;

            for (const auto& [name, count] : after.perThread)
            {
                long earlier = 0;

                for (const auto& [n, c] : before.perThread)
                    if (n == name)
                        earlier = c;

                if (count - earlier > 0)
                    text += name + ":" + std::to_string (count - earlier) + " ";
            }

            return text;
        }

        // The -1 values mean that the process never reached its screen; processRows tests wakeups
        // for that.
        struct Idle
        {
            double cpuSeconds = -1.0;
            long wakeups = -1;
            std::string detail;
        };

        // Waits for the child to print the word, then compares two snapshots taken the given
        // number of seconds apart. The child must stay alive in between, since the figures come
        // from its /proc entry.
        Idle idleOf (Child& child, const char* word, double seconds)
        {
            Idle idle;

            if (child.waitFor (word, 30.0) < 0)
                return idle;

            // Let the start-up's last work settle before the quiet is measured.
            std::this_thread::sleep_for (std::chrono::seconds (2));
            const auto before = usageOf (child.pid);
            std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
            const auto after = usageOf (child.pid);

            idle.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
            idle.wakeups = after.switches - before.switches;
            idle.detail = perThreadChange (before, after);
            return idle;
        }

        std::string mib (long bytes) { return fixed ((double) bytes / (1024.0 * 1024.0), 1); }
    } // namespace

    // Runs the three parts one after the other: start-up, idle, transfer memory. Each adds its
    // rows even when it fails, with a failing row in place of the figures, so a missing probe does
    // not end the others.
    std::vector<Row> processRows (const std::string& toolProbe, const std::string& emptyProbe, const std::string& self)
    {
        std::vector<Row> rows;

        // The tool finds a 1 MiB package beside itself, as shipped.
        const auto packageFile = juce::File (toolProbe).getSiblingFile (UpdPackage::preferredFileName);
        {
            juce::MemoryBlock main (1024 * 1024);
            juce::Random (4).fillBitsRandomly (main.getData(), main.getSize());
            const auto package = UpdPackage::build (110, { { true, main } });
            // Written before the first tool process starts and deleted after the last; the memory
            // run does not need it.
            packageFile.replaceWithData (package.getData(), package.getSize());
        }

        // Start-up and peak memory, alternating, median of five each.
        std::vector<double> toolStart, emptyStart, toolPeak, emptyPeak;
        bool startFailed = false;

        for (int i = 0; i < 5 && ! startFailed; ++i)
        {
            // Taking turns lets a slow change in the machine's load fall on both programs alike.
            for (const bool tool : { true, false })
            {
                Child child (tool ? toolProbe : emptyProbe, {});
                const auto painted = child.waitFor ("painted", 30.0);

                if (painted < 0)
                {
                    // The break leaves only the inner loop; the flag ends the outer one.
                    startFailed = true;
                    break;
                }

                // Gives the work after the first frame time to show in the peak, which has to be
                // read while the child is still running.
                std::this_thread::sleep_for (std::chrono::seconds (1));
                (tool ? toolStart : emptyStart).push_back (painted - child.started);
                (tool ? toolPeak : emptyPeak).push_back ((double) peakResidentBytes (child.pid));
            }
        }

        if (startFailed)
        {
            rows.push_back ({ "start", "start-up: a probe never painted its first frame", "-", "-", "-", "-", false });
        }
        else
        {
            // Medians of 240 ms and 210 ms give 1.14 and pass the limit of 1.20.
            const auto timeRatio = median (toolStart) / median (emptyStart);
            const auto memoryRatio = median (toolPeak) / median (emptyPeak);
            rows.push_back ({ "start",
                              "exec to first painted frame of the language screen, ms",
                              fixed (median (toolStart) * 1e3, 1),
                              fixed (median (emptyStart) * 1e3, 1) + " (empty window)",
                              fixed (timeRatio, 2),
                              "<= 1.20",
                              timeRatio <= 1.2 });
            rows.push_back ({ "start",
                              "peak resident memory after start-up, MiB",
                              mib ((long) median (toolPeak)),
                              mib ((long) median (emptyPeak)) + " (empty window)",
                              fixed (memoryRatio, 2),
                              "<= 1.20",
                              memoryRatio <= 1.2 });
        }

        // Idle: the ready screen on a simulated mixer, beside the empty window,
        // three of each alternating. No window of the framework is silent under
        // a virtual X server, so the empty window's own figures are the target,
        // and the spread of its runs is the noise the wake-ups are held to.
        {
            std::vector<double> toolCpu, emptyCpu, toolWakeups, emptyWakeups;
            std::string toolDetail, emptyDetail;

            for (int run = 0; run < 3; ++run)
            {
                Child tool (toolProbe, { "--ready" });
                const auto toolIdle = idleOf (tool, "ready", 10.0);
                // Stopped here and not at the end of the turn, so that the empty window is not
                // measured beside a running tool.
                tool.stop();

                Child empty (emptyProbe, {});
                const auto emptyIdle = idleOf (empty, "painted", 10.0);
                empty.stop();

                // Leaves fewer than three entries in the lists, which the size check below turns
                // into a failing row.
                if (toolIdle.wakeups < 0 || emptyIdle.wakeups < 0)
                    break;

                toolCpu.push_back (toolIdle.cpuSeconds);
                emptyCpu.push_back (emptyIdle.cpuSeconds);
                toolWakeups.push_back ((double) toolIdle.wakeups);
                emptyWakeups.push_back ((double) emptyIdle.wakeups);
                toolDetail = toolIdle.detail;
                emptyDetail = emptyIdle.detail;
            }

            if (toolCpu.size() < 3)
            {
                rows.push_back ({ "idle", "idle: a probe never reached its screen", "-", "-", "-", "-", false });
            }
            else
            {
                const auto cpuRatio = median (toolCpu) / median (emptyCpu);
                rows.push_back ({ "idle",
                                  "CPU time over 10 s on the ready screen, ms (median of 3)",
                                  fixed (median (toolCpu) * 1e3, 2),
                                  fixed (median (emptyCpu) * 1e3, 2) + " (empty window)",
                                  fixed (cpuRatio, 2),
                                  "<= 1.00",
                                  cpuRatio <= 1.0 });

                // The spread is the largest empty-window run less the smallest: 410, 425 and 440
                // give 30. A tool median of 450 is then 25 above the median of 425 and passes. A
                // tool with fewer wake-ups than the window has a negative difference and passes as
                // well.
                const auto noise = *std::max_element (emptyWakeups.begin(), emptyWakeups.end())
                                   - *std::min_element (emptyWakeups.begin(), emptyWakeups.end());
                const auto own = median (toolWakeups) - median (emptyWakeups);
                rows.push_back (
                    { "idle",
                      "wake-ups (context switches) over 10 s, median of 3",
                      fixed (median (toolWakeups), 0),
                      fixed (median (emptyWakeups), 0) + " (empty window; runs spread " + fixed (noise, 0) + ")",
                      (own >= 0 ? "+" : "") + fixed (own, 0),
                      "within the empty window's spread",
                      own <= noise });
                // The threads' names and counts come from the last run only, and show which thread
                // to look at when the row above fails.
                std::fprintf (stderr,
                              "idle wake-ups per thread: tool: %s| empty window: %s\n",
                              toolDetail.c_str(),
                              emptyDetail.c_str());
            }
        }

        packageFile.deleteFile();

        // Memory during a transfer with an 8 MiB main block.
        {
            // The child is expected to print "memory" followed by the resident bytes on the ready
            // screen, the peak, and 1 or 0 for the transfer's success.
            Child child (self, { "--memory" });

            if (child.waitFor ("memory", 300.0) < 0)
            {
                rows.push_back ({ "memory", "memory during a transfer: the child FAILED", "-", "-", "-", "-", false });
            }
            else
            {
                // Numbers missing from the line leave these at 0, and with ok at 0 the row fails.
                long ready = 0, peak = 0;
                int ok = 0;
                std::sscanf (child.lastLine.c_str(), "%ld %ld %d", &ready, &peak, &ok);
                const long block = 8L * 1024 * 1024;
                // A ready figure of 60 MiB and a peak of 66 MiB give a growth of 6 MiB, shown as
                // 0.75 blocks and within the limit of one.
                const auto growth = peak - ready;
                rows.push_back ({ "memory",
                                  std::string ("resident growth during a transfer, 8 MiB main block, MiB")
                                      + (ok ? "" : " (transfer FAILED)"),
                                  mib (growth),
                                  mib (ready) + " (ready screen)",
                                  fixed ((double) growth / (double) block, 2) + " blocks",
                                  "<= 1 block",
                                  ok != 0 && growth <= block });
            }
        }

        return rows;
    }
} // namespace bench
