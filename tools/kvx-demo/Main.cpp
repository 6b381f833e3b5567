// kvx-demo: the tool's own window on a simulated mixer, to look at every
// screen without the hardware, and to take the README's screenshots.
//
//   kvx-demo [--no-mixer] [--plug-after MS] [--block-kib N] [--reply-delay MS]
//            [--fail-at-percent P] [--busy N] [--reply-timeout MS] [--hold-writes MS]

#include "simulation/SimulatedHidPlatform.h"
#include "simulation/SimulatedMixer.h"
#include "CommandLineOptions.h"
#include "app/ApplicationMain.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "update/MainComponent.h"
#include "ui/FontResolver.h"
#include "update/UpdPackage.h"
#include <iostream>

namespace
{
    struct Options
    {
        bool mixer = true;
        int plugAfterMs = 0;
        int blockKiB = 512;
        int replyDelayMs = 0;
        int failAtPercent = -1; // -1: the transfer succeeds
        int busyReplies = 0;
        int replyTimeoutMs = 0; // 0: the tool's own limits
        int holdWritesMs = 0;
    };

    // Filled once by readOptions before the application starts, and only read after that, by the
    // helpers below, by initialise() and by the write hook.
    Options options;

    // The package and the mixer show the versions of the reference screens.
    constexpr int packageVersion = 110;
    constexpr int32_t mixerRelease = 0x0105;

    // Without a reply, the tool's own limit for a data reply is three minutes:
    // a failure is shown after this instead, unless asked otherwise.
    constexpr int failureTimeoutMs = 3000;

    // Built before main runs, so the table may use constants but not the parsed options. The
    // second line of the --reply-timeout text carries its own 26 spaces to line up with the column
    // that describe() pads to.
    CommandLineOptions commandLine (
        "kvx-demo",
        { { "--no-mixer", {}, "start without the mixer plugged in" },
          { "--plug-after", "MS", "plug the mixer in MS milliseconds after the start" },
          { "--block-kib", "N", "size of the main firmware block (default 512)" },
          { "--reply-delay", "MS", "every reply of the mixer comes MS milliseconds late" },
          { "--fail-at-percent", "P", "the mixer stops replying at P percent (0 to 100)" },
          { "--busy", "N", "the mixer answers N finish reports with busy" },
          { "--reply-timeout",
            "MS",
            "the tool waits at most MS for each reply (default: its own\n"
            "                          limits; "
                + juce::String (failureTimeoutMs) + " with --fail-at-percent)" },
          { "--hold-writes", "MS", "every report write is held MS milliseconds, as a stuck USB write is" } });

    // A bad option throws out of here before the application is started, so no window opens and no
    // folder is made for a mistyped command line.
    void readOptions (const juce::ArgumentList& args)
    {
        // Index 0 is already the first real argument, as ArgumentList keeps the program's name
        // apart. Plain arguments are refused, since maxPlain stays 0.
        commandLine.parse (args, 0);

        options.mixer = ! commandLine.contains ("--no-mixer");
        options.plugAfterMs = commandLine.getInt ("--plug-after", 0, 0, 3600 * 1000);
        // A block's length has 24 bits in the start report.
        options.blockKiB = commandLine.getInt ("--block-kib", 512, 1, 16 * 1024 - 1);
        options.replyDelayMs = commandLine.getInt ("--reply-delay", 0, 0, 60 * 1000);
        // The fallback -1 lies outside the accepted range on purpose: 0 is a real request (silence
        // from the start report on), so it cannot also mean "not given".
        options.failAtPercent = commandLine.getInt ("--fail-at-percent", -1, 0, 100);
        options.busyReplies = commandLine.getInt ("--busy", 0, 0, 1000000);
        options.replyTimeoutMs = commandLine.getInt ("--reply-timeout", 0, 1, 3600 * 1000);
        options.holdWritesMs = commandLine.getInt ("--hold-writes", 0, 0, 60 * 1000);
    }

    //==============================================================================
    // The package: the main firmware, a smaller second block and a block that
    // is described to the mixer but not sent.
    std::vector<UpdPackage::BlockSpec> packageBlocks()
    {
        auto pattern = [] (size_t size, uint8_t seed)
        {
            juce::MemoryBlock data (size);
            auto* bytes = static_cast<uint8_t*> (data.getData());

            // Without the i >> 8 term the bytes would repeat every 256, as 131 * 256 is a multiple
            // of 256. With seed 1, byte 0 is 1 and byte 256 is 0. The content is the same on every
            // run, and the seed makes the blocks differ.
            for (size_t i = 0; i < size; ++i)
                bytes[i] = (uint8_t) ((i * 131 + seed) ^ (i >> 8));

            return data;
        };

        // 512 KiB gives 524288 bytes. The largest size that readOptions accepts, 16383 KiB, gives
        // 16776192 bytes, just below the 16777216 that 24 bits can count to.
        return { { true, pattern ((size_t) options.blockKiB * 1024, 1) },
                 { true, pattern (32 * 1024, 2) },
                 { false, pattern (4 * 1024, 3) } };
    }

    // The step at which the mixer falls silent: the first report whose reply
    // would carry the given percentage. From there on nothing is answered.
    std::vector<MixerProtocol::Fault> silenceAt (int percent, const std::vector<UpdPackage::BlockSpec>& blocks)
    {
        using Step = MixerProtocol::Step;
        using Action = MixerProtocol::Fault::Action;

        // On the list whichever way the function returns, so the finish report stays unanswered as
        // well.
        std::vector<MixerProtocol::Fault> faults { { Step::finishReport (0), Action::noReply } };

        if (percent <= 0)
        {
            faults.push_back ({ Step::startReport(), Action::noReply });
            return faults;
        }

        // Only blocks that are sent count towards the percentage. With the default sizes that is
        // 524288 + 32768 = 557056 bytes; the 4 KiB block is left out.
        uint64_t total = 0;

        for (auto& block : blocks)
            total += block.write ? block.data.getSize() : 0;

        uint64_t received = 0;

        for (size_t b = 0; b < blocks.size(); ++b)
        {
            if (! blocks[b].write)
                continue;

            const auto length = (uint64_t) blocks[b].data.getSize();

            for (uint64_t offset = 0, chunk = 0; offset < length; offset += MixerProtocol::chunkSize, ++chunk)
            {
                // The last chunk of a block adds only the bytes that are left, so received ends at
                // exactly total and even 100 percent finds its chunk.
                received += std::min<uint64_t> (MixerProtocol::chunkSize, length - offset);

                // The division rounds down, so the percentage must be reached in full. For 95
                // percent of 557056 bytes, received must be at least 529204; the first block ends
                // at 524288, so the silence begins in the second. total is not zero here, because
                // this loop only runs for a sent block that has bytes.
                if (received * 100 / total >= (uint64_t) percent)
                {
                    // Blocks are numbered from 1 and chunks from 0 within each block. b also
                    // counts blocks that are not sent, so the number is the block's place in the
                    // package.
                    faults.push_back ({ Step::chunk ((int) b + 1, (int) chunk), Action::noReply });
                    return faults;
                }
            }
        }

        return faults;
    }

    // An explicit --reply-timeout wins, then the short limit for a requested failure, and
    // otherwise the defaults of TransferTimeouts stay untouched. "--fail-at-percent 40" gives 3000
    // ms for all four limits; adding "--reply-timeout 500" gives 500.
    TransferTimeouts timeouts()
    {
        TransferTimeouts t;
        const auto limit = options.replyTimeoutMs > 0   ? options.replyTimeoutMs
                           : options.failAtPercent >= 0 ? failureTimeoutMs
                                                        : 0;

        if (limit > 0)
            t.startReplyMs = t.blockStartReplyMs = t.dataReplyMs = t.finishReplyMs = limit;

        return t;
    }
} // namespace

//==============================================================================
class DemoApplication final : public juce::JUCEApplication, private juce::Timer
{
public:
    DemoApplication() = default;

    const juce::String getApplicationName() override { return "kvx-demo"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    // Sets up the package folder, the simulated platform and the mixer before it creates the
    // window, so that the window finds them all in place. tearDown() undoes this with the window
    // first.
    void initialise (const juce::String&) override
    {
        // The first callback asks for a normal quit, which leads to shutdown(). The second cleans
        // up at once and then quits, so tearDown() may run twice.
        quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); },
                                                     [this]
                                                     {
                                                         tearDown();
                                                         quit();
                                                     });

        const auto blocks = packageBlocks();

        // An unused name is chosen, so that demos running side by side do not share a folder or
        // delete each other's package.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kvx-demo", {});
        const auto package = UpdPackage::build (packageVersion, blocks);

        if (! folder.createDirectory()
            || ! folder.getChildFile (UpdPackage::preferredFileName)
                     .replaceWithData (package.getData(), package.getSize()))
        {
            // shutdown() still runs after this quit, with neither mixer nor window made;
            // tearDown() checks for the missing mixer and removes the folder if it was created.
            std::cerr << "kvx-demo: cannot write the package into " << folder.getFullPathName() << "\n";
            setApplicationReturnValue (1);
            quit();
            return;
        }

        MainComponent::setPackageFolderForTesting (folder);

        MixerProtocol::Config config;
        config.busyReplies = options.busyReplies;
        config.replyDelayMs = options.replyDelayMs;

        if (options.failAtPercent >= 0)
            config.faults = silenceAt (options.failAtPercent, blocks);

        if (options.holdWritesMs > 0)
            platform.setBeforeWrite (
                [] (int, const uint8_t*, long) -> std::optional<int>
                {
                    // Blocks the thread that does the write, for every single report.
                    juce::Thread::sleep (options.holdWritesMs);
                    return std::nullopt;
                });

        HidPlatform::setCurrent (&platform);
        mixer = std::make_unique<SimulatedMixer> (platform, std::move (config));

        // Plugged in before the window exists, so the mixer is there from the start. A positive
        // --plug-after leaves it to the timer instead, with or without --no-mixer.
        if (options.mixer && options.plugAfterMs <= 0)
            mixer->plug (0x01000000, mixerRelease);

        mainWindow = std::make_unique<MainWindow> (timeouts());

        if (options.plugAfterMs > 0)
            startTimer (options.plugAfterMs);
    }

    void shutdown() override
    {
        tearDown();
        quitSignals.reset();
    }

private:
    // Runs again harmlessly in shutdown() after the session's end ran it.
    void tearDown()
    {
        // Has to come first: timerCallback() uses the mixer without a check, and the mixer is gone
        // further down.
        stopTimer();

        // The window lets go of the devices before the mixer and the
        // simulated service go.
        mainWindow.reset();

        // What reached the mixer, for the window tests: a run left before
        // Start sends nothing.
        if (mixer != nullptr)
            std::cout << "kvx-demo: the mixer received "
                      << mixer->inspect ([] (const MixerProtocol& p) { return p.getReports().size(); }) << " reports"
                      << std::endl;

        // On a second run the pointer is already null, so the count above is printed only once.
        mixer.reset();
        HidPlatform::setCurrent (nullptr);
        MainComponent::setPackageFolderForTesting ({});

        if (folder.isDirectory())
            folder.deleteRecursively();
    }

    void timerCallback() override
    {
        // JUCE timers repeat; stopping here makes this a single plug-in.
        stopTimer();
        mixer->plug (0x01000000, mixerRelease);
    }

    // Declared before the mixer, which is built on it, so that it is destroyed after it.
    SimulatedHidPlatform platform;
    std::unique_ptr<SimulatedMixer> mixer;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QuitSignals> quitSignals;
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DemoApplication)
};

static juce::JUCEApplicationBase* createApplication() { return new DemoApplication(); }

int main (int argc, char* argv[])
{
    using juce::ArgumentList;

    // Keeps the application's own exit code, such as 1 when the package cannot be written, apart
    // from the status of the command line handling.
    int result = 0;
    juce::ConsoleApplication app;
    app.addCommand (
        { "--help|-h",
          "--help",
          "prints this help",
          {},
          [] (const ArgumentList&)
          {
              std::cout << "kvx-demo: the updater's own window on a simulated mixer with a generated package.\n"
                           "It never touches a real device.\n\n"
                           "usage: kvx-demo [options]\n"
                        << commandLine.describe();
          } });
    app.addDefaultCommand ({ "",
                             "",
                             "",
                             {},
                             [&] (const ArgumentList& args)
                             {
                                 readOptions (args);
                                 FontResolver::scanOnlyResolvedFonts();
                                 // ApplicationMain::run comes after this, as JUCE creates the
                                 // application object through this pointer. The command line was
                                 // read above, and initialise() ignores the text it is given.
                                 juce::JUCEApplicationBase::createInstance = &createApplication;
                                 result = ApplicationMain::run (argc, argv);
                             } });

    // A usage error thrown by the default command is caught in here and comes back as status 2,
    // with result still 0. Otherwise status is 0 and the application's result counts.
    const auto status = app.findAndRunCommand (ArgumentList (argc, argv));
    return status != 0 ? status : result;
}
