// kvx-upd list and flash against the simulated mixer: exit codes, the
// confirmation rules, the progress output, the trace and its replay.

#include "FlashCommand.h"
#include "MixerList.h"
#include "PackageInfo.h"
#include "app/SingleInstance.h"
#include "simulation/TraceReplayMixer.h"
#include "support/HidTestSupport.h"
#include "support/Packages.h"
#include "support/TempFolder.h"
#include "support/TerminalFlash.h"
#include "support/UpdaterFixture.h"
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

// The plainest good run, and the pattern the other flash tests follow: write the package, plug the
// simulated mixer, set the options, call flash, then check the exit code, the text in out and err,
// and what the mixer itself received.
TEST_F (TerminalFlash, UpdatesTheMixerByteExactAndEndsWithTheCompletionText)
{
    writePackage (threeBlocks());
    plugMixer();
    options.yes = true;

    EXPECT_EQ (flash(), FlashCommand::complete) << err.str();
    expectBlocksDelivered();
    // inspect hands the callback the mixer's own protocol state, so this is what the mixer was
    // told and not what the tool printed. 110 stands for version 1.10, the same number the update
    // version line below shows.
    EXPECT_EQ (mixer->inspect ([] (const MixerProtocol& p) { return p.getAnnouncedVersion(); }), 110);
    EXPECT_NE (out.str().find ("Current Version: Ver. 1.05"), std::string::npos) << out.str();
    EXPECT_NE (out.str().find ("Update Version : Ver. 1.10"), std::string::npos);
    EXPECT_NE (out.str().find ("The update of your version of the KVX-V47 firmware is now complete."),
               std::string::npos);
}

// The same damaged bytes go through PackageInfo::report and through flash, and the test then looks
// for the first one's reason in the second one's error text. A change of wording in one path alone
// makes it fail.
TEST_F (TerminalFlash, RefusesAPackageWithTheReasonInfoGives)
{
    auto data = UpdPackage::build (110, threeBlocks());
    static_cast<uint8_t*> (data.getData())[100] ^= 0x55; // inside block 1: its CRC no longer matches
    testpkg::writeTo (options.package, data);
    plugMixer();
    options.yes = true;

    std::ostringstream info;
    // The false makes the stream read data in place without a copy, so data has to outlive the
    // stream.
    juce::MemoryInputStream in (data, false);
    ASSERT_EQ (PackageInfo::report ("x", in, info), PackageInfo::rejected);
    const auto infoText = info.str();
    // "rejected: " is 10 characters long, so adding 10 to where it is found leaves the text from
    // the reason to the end of the output.
    const auto reason = infoText.substr (infoText.find ("rejected: ") + 10);

    EXPECT_EQ (flash(), FlashCommand::refused);
    EXPECT_NE (err.str().find (reason), std::string::npos) << err.str() << " / " << reason;
    // The mixer is plugged in and --yes is set, so the damaged package is the one thing left that
    // can keep the reports at 0.
    EXPECT_EQ (reportsReceived(), 0);
}

TEST_F (TerminalFlash, WithoutAMixerEndsAtOnceWithExit3)
{
    writePackage (threeBlocks());
    options.yes = true;

    // options.wait is not set here, so a missing mixer ends the run.
    // WaitTakesAMixerThatArrivesLaterAndCtrlCEndsTheWait covers the other setting.
    EXPECT_EQ (flash(), FlashCommand::noMixer);
    EXPECT_NE (err.str().find ("Your KVX-V47 is not connected."), std::string::npos) << err.str();
}

TEST_F (TerminalFlash, ADeniedMixerIsExit3WithThePermissionLineAndTheFix)
{
    writePackage (threeBlocks());
    auto spec = hidDevice (0x01000000);
    spec.denied = true;
    const auto id = platform.plug (spec);
    // Runs the message loop for a moment so that the arrival is dealt with before flash looks for
    // a mixer.
    pumpMessages (20);
    options.yes = true;

    EXPECT_EQ (flash(), FlashCommand::noMixer);
    // The system's own words (AccessAdvice*Test holds each system to them).
    EXPECT_NE (err.str().find (MixerList::deniedAdvice (SimulatedHidPlatform::nodeName (id)).toStdString()),
               std::string::npos)
        << err.str();
    EXPECT_NE (err.str().find (SimulatedHidPlatform::nodeName (id)), std::string::npos);
}

// The confirmation: who may answer, and what each answer does.
TEST_F (TerminalFlash, AsksBeforeUpdatingAndOnlyAYesStartsIt)
{
    struct Case
    {
        // These are separate because each can allow the update by its own route: a terminal
        // through a typed answer, --yes with no question at all.
        bool terminal, yesOption;
        std::vector<std::string> answers;
        int exitCode;
        const char* says; // on standard error or output
        bool updated;
    };

    // The refusals show that an empty answer and the end of the input both count as no. " YES "
    // shows that case and surrounding spaces do not matter, and the last row that --yes needs
    // neither a terminal nor an answer.
    const Case cases[] = {
        { false, false, { "y" }, FlashCommand::refused, "add --yes", false }, // a pipe cannot confirm
        { true, false, { "n" }, FlashCommand::refused, "not updated", false },
        { true, false, { "" }, FlashCommand::refused, "not updated", false },
        { true, false, {}, FlashCommand::refused, "[y/N]", false }, // end of input
        { true, false, { "y" }, FlashCommand::complete, "[y/N]", true },
        { true, false, { " YES " }, FlashCommand::complete, "[y/N]", true },
        { false, true, {}, FlashCommand::complete, "complete", true },
    };

    writePackage (threeBlocks());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.terminal ? "terminal" : "pipe") + (c.yesOption ? " --yes " : " ")
                      + (c.answers.empty() ? juce::String ("<eof>") : juce::String (c.answers[0])));
        plugMixer();
        // Both texts are emptied for each case. Otherwise a "[y/N]" or "complete" left by an
        // earlier case could satisfy the search below.
        out.str ({});
        err.str ({});
        inputIsTerminal = c.terminal;
        options.yes = c.yesOption;
        answers = c.answers;

        EXPECT_EQ (flash(), c.exitCode);
        // The two outputs are joined because the table does not say which one carries the words.
        EXPECT_NE ((out.str() + err.str()).find (c.says), std::string::npos) << out.str() << err.str();
        // Compares whether anything at all was sent with the expected outcome, so a refusal that
        // had already written a start report would fail. It has to come before the mixer is reset.
        EXPECT_EQ (reportsReceived() > 0, c.updated);

        // The order matters: unplug, let the message loop deal with the removal, then destroy the
        // mixer. The next case plugs a fresh one whose report count starts at 0, and two mixers at
        // once would make flash refuse.
        mixer->unplug();
        pumpMessages (20);
        mixer.reset();
    }
}

TEST_F (TerminalFlash, AFailedTransferIsExit4WithTheErrorScreensText)
{
    writePackage (threeBlocks());
    MixerProtocol::Config config;
    // Blocks count from 1 and chunks from 0, so the fault hits the second chunk of the first
    // block: the transfer is already under way when the unexpected code arrives.
    config.faults.push_back ({ MixerProtocol::Step::chunk (1, 1), MixerProtocol::Fault::Action::replyCode, 0xFB });
    plugMixer (config);
    options.yes = true;

    EXPECT_EQ (flash(), FlashCommand::failed);
    EXPECT_NE (err.str().find ("An error has occurred."), std::string::npos) << err.str();
    EXPECT_NE (err.str().find ("Start your KVX-V47 in update mode"), std::string::npos) << err.str();
    // An error on one stream is not enough. The completion text must also be absent from the
    // other, or the user would read both.
    EXPECT_EQ (out.str().find ("complete."), std::string::npos);
}

TEST_F (TerminalFlash, UnplugMidTransferIsExit4)
{
    // 62 bytes go into a chunk, so this block makes 40 of them, and the removal at chunk 10 leaves
    // most of the block unsent.
    writePackage ({ testpkg::block (62 * 40, true, 1) });
    MixerProtocol::Config config;
    config.faults.push_back ({ MixerProtocol::Step::chunk (1, 10), MixerProtocol::Fault::Action::removeDevice });
    plugMixer (config);
    options.yes = true;
    options.trace = folder / "unplug.txt";

    EXPECT_EQ (flash(), FlashCommand::failed);

    // The trace says why: the wait for chunk 10's reply ended with the
    // removal, and the finish report could no longer be written.
    const auto trace = options.trace.loadFileAsString();
    EXPECT_TRUE (trace.contains (" ! data-1.10 0: mixer removed or attached: failure")) << trace;
    EXPECT_TRUE (trace.contains (" > finish    64:F2 not written"));
    EXPECT_TRUE (trace.contains (" ! finish    0: not written, so no reply: failure"));
    EXPECT_TRUE (trace.contains ("# end: error"));
}

TEST_F (TerminalFlash, CtrlCEndsTheTransferWithin1sAsQuittingTheWindowDoes)
{
    // 400 chunks with a reply delay of 2 ms each take at least 800 ms, so a stop at the first
    // accepted reply falls well inside the transfer.
    writePackage ({ testpkg::block (62 * 400, true, 1) });
    MixerProtocol::Config config;
    config.replyDelayMs = 2;
    plugMixer (config);
    options.yes = true;
    options.timeouts = {}; // the protocol's own limits: only the stop can end the wait quickly

    double pressedMs = 0.0;
    platform.setAfterInput (
        [&] (int, const std::vector<uint8_t>& reply)
        {
            // The test of interrupt lets the first accepted reply alone set the time. Without it
            // each later reply would move pressedMs on and the one second limit would measure too
            // little.
            if (! interrupt && ! reply.empty() && reply[0] == MixerProtocol::accepted)
            {
                pressedMs = juce::Time::getMillisecondCounterHiRes();
                interrupt = true;
            }
        });

    EXPECT_EQ (flash(), FlashCommand::interrupted);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - pressedMs, 1000.0);

    // Ended, not finished: nothing more was written once it returned, and the
    // mixer never heard a finish report, as when the window is closed.
    const auto reports = reportsReceived();
    pumpMessages (100);
    EXPECT_EQ (reportsReceived(), reports);
    // The data alone would need 400 reports, so a smaller count shows that the transfer was cut
    // off and did not simply run to its end.
    EXPECT_LT (reports, 400);
    EXPECT_EQ (mixer->inspect ([] (const MixerProtocol& p) { return p.getFinishReports(); }), 0);
}

// Ctrl-C at the question. Windows cuts the read short first and tells the
// handler on a thread of its own a moment later: still 130, not a refusal.
TEST_F (TerminalFlash, CtrlCAtTheQuestionIsExit130EvenWhenToldAfterTheReadEnded)
{
    writePackage (threeBlocks());
    plugMixer();
    // options.yes is left unset, so a terminal is needed to get as far as the question.
    inputIsTerminal = true;
    // Declared outside readLine because it has to outlive that call. A std::thread that is still
    // joinable when it is destroyed ends the whole program.
    std::thread handler;

    // Returning false is what the end of the input looks like, and interrupt is still false at
    // that moment. flash can tell the two apart only by giving the flag time to arrive, here 100
    // ms, before it settles on a refusal.
    readLine = [&] (std::string&)
    {
        handler = std::thread (
            [&]
            {
                juce::Thread::sleep (100);
                interrupt = true;
            });
        return false;
    };

    EXPECT_EQ (flash(), FlashCommand::interrupted) << err.str();
    // Joined before interrupt is cleared for the second half, so that the handler cannot set the
    // flag again during the next run.
    handler.join();
    EXPECT_EQ (reportsReceived(), 0);

    // The end of the input, with no Ctrl-C, stays a refusal.
    interrupt = false;
    // The same failed read, but with no flag following it. This guards against a tool that reports
    // every failed read as an interruption.
    readLine = [] (std::string&) { return false; };
    EXPECT_EQ (flash(), FlashCommand::refused);
}

// Ctrl-C while the system holds a report write, as the kernel holds a stuck
// USB write: no process can end before it returns. It is said at once that
// the update is being stopped; flash ends with 130 within a second of the
// write's return, and the write's thread never touches the device layer once
// it has been let go (the sanitizers judge that).
TEST_F (TerminalFlash, CtrlCWithAWriteHeldSaysSoAtOnceAndEndsWithinASecondOfItsReturn)
{
    writePackage ({ testpkg::block (62 * 100, true, 1) });
    plugMixer();
    options.yes = true;
    options.timeouts = {}; // the protocol's own limits

    // The held write waits on this event, and the releaser thread signals it. A signal given
    // before the wait begins is kept, so the two cannot miss each other.
    juce::WaitableEvent release;
    // Atomic because the hook counts on the thread that writes while the test reads the count from
    // its own.
    std::atomic<int> dataReports { 0 };

    platform.setBeforeWrite (
        [&] (int, const uint8_t* report, long) -> std::optional<int>
        {
            // The command is tested first, so start and other reports do not count. The counter
            // equals 10 once, so one single write is held: the tenth data report.
            if (report[0] == MixerProtocol::dataCommand && ++dataReports == 10)
            {
                interrupt = true;
                // -1 waits without a time limit, so the write cannot return until the releaser
                // signals, however long flash tries to stop it.
                release.wait (-1);
            }

            return std::nullopt;
        });

    // Takes the place of the fixture's err in this test, because the releaser reads the text while
    // flash is still writing to it. An ostringstream gives no protection for that.
    SharedText errText;
    std::ostream errStream (&errText);
    std::atomic<bool> saidWhileHeld { false };
    std::atomic<double> releasedMs { 0.0 };

    // flash occupies the test's own thread until it returns, so a second thread has to watch for
    // the message and then let the write go.
    std::thread releaser (
        [&]
        {
            // After 3 seconds without the message the write is released anyway, so a tool that
            // says nothing fails the test and does not hang it.
            const auto until = juce::Time::getMillisecondCounter() + 3000;

            while (errText.get().find ("being stopped") == std::string::npos
                   && juce::Time::getMillisecondCounter() < until)
                juce::Thread::sleep (5);

            // Looked up again because the loop also ends at the time limit. This has to be settled
            // before the release, since a message given afterwards would not count as said at
            // once.
            saidWhileHeld = errText.get().find ("being stopped") != std::string::npos;

            // Held a while longer: nothing may end before the write is back.
            juce::Thread::sleep (300);
            // Taken just before the signal, so a flash that waits for the write must end at or
            // after this time.
            releasedMs = juce::Time::getMillisecondCounterHiRes();
            release.signal();
        });

    const auto code = flash (out, errStream);
    const auto endedMs = juce::Time::getMillisecondCounterHiRes();
    // Joined before the checks, so that releasedMs and saidWhileHeld have their final values.
    releaser.join();
    // The hook refers to release and dataReports, which are locals of this test, while platform
    // belongs to the fixture. Removing it keeps a later write from reaching variables that are
    // gone.
    platform.setBeforeWrite (nullptr);

    EXPECT_EQ (code, FlashCommand::interrupted) << errText.get();
    EXPECT_TRUE (saidWhileHeld) << errText.get();
    // Had flash returned while the write was still held, endedMs would lie before releasedMs and
    // this would fail.
    EXPECT_GE (endedMs, releasedMs.load());
    EXPECT_LT (endedMs - releasedMs.load(), 1000.0);
    // Still 10: after the held report came back, no further data report was written.
    EXPECT_EQ (dataReports.load(), 10);
    EXPECT_EQ (mixer->inspect ([] (const MixerProtocol& p) { return p.getFinishReports(); }), 0);
}

TEST_F (TerminalFlash, WaitTakesAMixerThatArrivesLaterAndCtrlCEndsTheWait)
{
    writePackage (threeBlocks());
    options.yes = true;
    options.wait = true;

    // Plugged in from a message while flash waits.
    juce::Timer::callAfterDelay (200,
                                 [this]
                                 {
                                     mixer = std::make_unique<SimulatedMixer> (platform);
                                     mixer->plug();
                                 });
    // This can succeed only if flash keeps the message loop running while it waits, because the
    // timer that plugs the mixer fires from that loop.
    EXPECT_EQ (flash(), FlashCommand::complete) << err.str();
    expectBlocksDelivered();

    // The mixer is taken away so that the second run has to wait again; options.wait is still set.
    // The interrupt then arrives from a timer 100 ms into that wait.
    mixer->unplug();
    pumpMessages (20);
    mixer.reset();

    juce::Timer::callAfterDelay (100, [this] { interrupt = true; });
    EXPECT_EQ (flash(), FlashCommand::interrupted);
}

TEST_F (TerminalFlash, RefusesWhileTheWindowToolRunsForThisUser)
{
    writePackage (threeBlocks());
    plugMixer();
    options.yes = true;

    // Another program of this user that holds the guard and answers on it,
    // in a process of its own as the window is: a kvx-upd flash that waits
    // for a mixer of its own.
    setenv ("XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8(), 1);
    // Read after XDG_RUNTIME_DIR is set. The child process started below inherits the variable, so
    // both programs look for the guard in the same folder, and that folder belongs to this test.
    options.runtimeFolder = SingleInstance::getRuntimeFolder();

    // A program killed in an earlier run leaves its place behind (Windows
    // keeps it in the user's temporary folder, shared by every run).
    const auto place = SingleInstance (ProductFacts::applicationName, options.runtimeFolder).getSocketFile();
    // Without this, the wait for the place to exist could end at once on a stale file, and flash
    // would run before the other program holds its guard.
    place.deleteFile();

    // The simulated platform lives in this process, so the child cannot see the mixer plugged
    // here. With --wait it stays running and keeps its guard for as long as the test needs it.
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (
        juce::StringArray { KVX_UPD_TOOL, "flash", options.package.getFullPathName(), "--yes", "--wait" }, 0));

    // It serves its guard once the place a start reaches it at is there.
    ASSERT_TRUE (pumpUntil ([&] { return place.exists(); }, 10000));
    pumpMessages (300);

    EXPECT_EQ (flash(), FlashCommand::refused);
    EXPECT_NE (err.str().find ("running for this user"), std::string::npos) << err.str();
    EXPECT_EQ (reportsReceived(), 0);
    // The child is still waiting for a mixer and would not end by itself.
    other.kill();
}

TEST_F (TerminalFlash, ProgressIsAPercentLinePerStepInAPipeAndABarOnATerminal)
{
    // 62 * 30 is 1860 bytes, the total the bar has to show at its end.
    writePackage ({ testpkg::block (62 * 30, true, 1) });
    MixerProtocol::Config slow;
    slow.replyDelayMs = 2;
    plugMixer (slow);
    options.yes = true;

    ASSERT_EQ (flash(), FlashCommand::complete);

    std::vector<int> percents;

    // Keeps the lines that are digits followed by a percent sign: "40%" gives 40, while a line
    // with any other text is passed over.
    for (auto& line : juce::StringArray::fromLines (out.str()))
        if (line.endsWithChar ('%') && line.dropLastCharacters (1).containsOnly ("0123456789"))
            percents.push_back (line.getIntValue());

    // An assertion that ends the test, because front and back below must not be called on an empty
    // vector.
    ASSERT_GE (percents.size(), 2u) << out.str();
    EXPECT_EQ (percents.front(), 0);
    EXPECT_EQ (percents.back(), 100);
    // Looks for a neighbouring pair where the left value is greater than or equal to the right
    // one. Finding none means the values rise strictly: 0, 10, 10 would fail on the repeated 10.
    EXPECT_EQ (std::adjacent_find (percents.begin(), percents.end(), std::greater_equal<int>()), percents.end());
    EXPECT_EQ (out.str().find ('\r'), std::string::npos);

    mixer->unplug();
    pumpMessages (20);
    // Emptied so that the bar is looked for in the second run's output alone.
    out.str ({});
    outputIsTerminal = true;
    plugMixer();

    ASSERT_EQ (flash(), FlashCommand::complete);
    const auto text = out.str();
    // A carriage return before the bracket means the bar is redrawn over itself on one line, the
    // very character the piped output must not contain.
    EXPECT_NE (text.find ("\r["), std::string::npos);
    EXPECT_NE (text.find ("100%  1860/1860 bytes"), std::string::npos) << text;
    EXPECT_NE (text.find ("KiB/s"), std::string::npos);
    EXPECT_NE (text.find (" left"), std::string::npos);
}

//==============================================================================
// The trace: every report both ways, in order, in the documented format.
TEST_F (TerminalFlash, TraceHoldsEveryReportBothWaysInOrder)
{
    writePackage (threeBlocks());
    MixerProtocol::Config config;
    // Makes the mixer answer busy twice, so that the trace also has to hold replies that do not
    // finish a step.
    config.busyReplies = 2;
    plugMixer (config);
    options.yes = true;
    options.trace = folder / "trace.txt";

    ASSERT_EQ (flash(), FlashCommand::complete);

    std::vector<std::vector<uint8_t>> sent, received;
    // Starts below zero so that a first report stamped 0 passes the order check.
    double lastSent = -1.0;
    int comments = 0;

    for (auto& text : juce::StringArray::fromLines (options.trace.loadFileAsString()))
    {
        if (text.isEmpty())
            continue;

        TransferTrace::Line line;

        // What does not parse as a report has to be a comment line, so a malformed report line
        // fails here and is not skipped unnoticed.
        if (! TransferTrace::parseLine (text, line))
        {
            EXPECT_TRUE (text.startsWith ("# ")) << text;
            ++comments;
            continue;
        }

        EXPECT_FALSE (line.meaning.isEmpty()) << text;

        if (line.direction == '>')
        {
            EXPECT_GE (line.seconds, lastSent) << text;
            lastSent = line.seconds;
            EXPECT_EQ (line.meaning, "written");
            sent.push_back (line.bytes);
        }
        else
        {
            // A reply never comes before the report it answers was written.
            EXPECT_EQ (line.direction, '<') << text;
            // Compared with the last report sent. lastSent is not moved by replies, so several
            // replies to one report, such as the busy ones, are each measured against that report.
            EXPECT_GE (line.seconds, lastSent) << text;
            received.push_back (line.bytes);
        }
    }

    EXPECT_GE (comments, 3); // what the lines say, the package and mixer, the end

    mixer->inspect (
        [&] (const MixerProtocol& p)
        {
            EXPECT_EQ (sent, p.getReports());
            // Has to hold before the loop, which uses one index for both lists.
            ASSERT_EQ (received.size(), p.getReplies().size());

            // The comparison runs over the length of the traced reply, so it checks that the
            // mixer's reply begins with those bytes.
            for (size_t i = 0; i < received.size(); ++i)
                EXPECT_TRUE (std::equal (received[i].begin(), received[i].end(), p.getReplies()[i].begin()));
        });

    const auto text = options.trace.loadFileAsString();
    EXPECT_TRUE (text.contains (" > start     64:F000"));
    EXPECT_TRUE (text.contains (" < finish    64:F7")) << text;
    EXPECT_TRUE (text.contains ("busy, "));
    EXPECT_TRUE (text.contains ("block done, "));
    EXPECT_TRUE (text.contains ("# end: complete"));
}

// A recorded trace played back as the mixer: the tool must say the same.
TEST_F (TerminalFlash, ReplayedTraceGetsTheSameReports)
{
    // Each case runs twice, first against the simulated mixer and then against its recording, and
    // both runs must end with the same exit code.
    struct Case
    {
        const char* name;
        std::vector<UpdPackage::BlockSpec> blocks;
        MixerProtocol::Config config;
        int exitCode;
    };

    MixerProtocol::Config skip;
    skip.skippedBlocks = { 3 };
    MixerProtocol::Config busy;
    busy.busyReplies = 3;
    busy.lastChunkReply = MixerProtocol::blockDoneAlt;
    MixerProtocol::Config wrongReply;
    // The block done code comes as the answer to the very first chunk of block 1, too early to be
    // right, so the run has to fail.
    wrongReply.faults.push_back (
        { MixerProtocol::Step::chunk (1, 0), MixerProtocol::Fault::Action::replyCode, MixerProtocol::blockDone });
    MixerProtocol::Config silentStart;
    silentStart.faults.push_back ({ MixerProtocol::Step::startReport(), MixerProtocol::Fault::Action::noReply });

    // Covers good and failed transfers alike. The "busy finish" case adds the smallest blocks, one
    // of 1 byte and one of 0 bytes.
    const std::vector<Case> cases {
        { "plain", threeBlocks(), {}, FlashCommand::complete },
        { "skipped block", threeBlocks(), skip, FlashCommand::complete },
        { "busy finish", { testpkg::block (1, true, 4), testpkg::block (0, true, 5) }, busy, FlashCommand::complete },
        { "wrong chunk reply", threeBlocks(), wrongReply, FlashCommand::failed },
        { "no start reply", threeBlocks(), silentStart, FlashCommand::failed },
    };

    options.yes = true;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writePackage (c.blocks);
        options.trace = folder / "recorded.txt";
        plugMixer (c.config);
        // Ends the test on a mismatch, since a recording of the wrong outcome would be no use for
        // the replay.
        ASSERT_EQ (flash(), c.exitCode) << err.str();
        // Taken now because the mixer that holds the count is destroyed a few lines below.
        const auto recorded = reportsReceived();
        mixer->unplug();
        pumpMessages (20);
        mixer.reset();

        // The second run writes its own trace to another file, so the recording is left as it was.
        options.trace = folder / "replayed.txt";
        TraceReplayMixer replay (platform, juce::StringArray::fromLines ((folder / "recorded.txt").loadFileAsString()));
        const auto id = replay.plug();
        pumpMessages (20);

        EXPECT_EQ (flash(), c.exitCode) << err.str();
        // The three checks work together: the recording holds as many reports as the mixer
        // received, the second run wrote as many again, and none of them differed from the
        // recorded one.
        EXPECT_EQ (replay.getReportsInTrace(), recorded);
        EXPECT_EQ (replay.getReportsWritten(), recorded);
        EXPECT_TRUE (replay.getMismatches().empty());

        // The replay leaves before the next case plugs its mixer, because flash refuses when it
        // finds two.
        platform.unplug (id);
        pumpMessages (20);
    }
}

// The counterpart of the test above: it shows that an empty list of mismatches means something,
// since a different package does produce some.
TEST_F (TerminalFlash, ReplayNoticesAToolThatSaysSomethingElse)
{
    writePackage (threeBlocks());
    options.trace = folder / "recorded.txt";
    options.yes = true;
    plugMixer();
    ASSERT_EQ (flash(), FlashCommand::complete);
    mixer->unplug();
    pumpMessages (20);
    mixer.reset();

    // Another package: its blocks differ from the recorded ones.
    writePackage ({ testpkg::block (130, true, 9), testpkg::block (10, false, 2), testpkg::block (70, true, 3) });
    // An empty File turns the trace off, so the next run cannot write over recorded.txt.
    options.trace = juce::File();
    TraceReplayMixer replay (platform, juce::StringArray::fromLines ((folder / "recorded.txt").loadFileAsString()));
    replay.plug();
    pumpMessages (20);

    // The exit code is left unchecked, as this test is about what the replay notices.
    flash();
    EXPECT_FALSE (replay.getMismatches().empty());
}

//==============================================================================
// The trace is opened before anything is asked or sent, and it never
// replaces the package: a trace that cannot be written ends the run at once.
TEST_F (TerminalFlash, ATraceThatIsThePackageOrCannotBeWrittenEndsTheRunBeforeTheQuestion)
{
    struct Case
    {
        const char* name;
        juce::File trace;
        const char* says;
    };

    writePackage (threeBlocks());
    // The bytes as they were, compared after each case to show that opening the trace did not cut
    // short or overwrite the package.
    juce::MemoryBlock original;
    ASSERT_TRUE (options.package.loadFileAsData (original));

    const Case cases[] = {
        { "the package itself", options.package, "is the update package" },
        { "in a folder that is not there", (folder / "none").getChildFile ("trace.txt"), "cannot write" },
        { "a folder", folder.get(), "a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plugMixer();
        out.str ({});
        err.str ({});
        // A terminal with a "y" ready would carry the run through to an update. The missing
        // question and the 0 reports therefore show that the trace was refused before either.
        inputIsTerminal = true;
        answers = { "y" };
        options.trace = c.trace;

        EXPECT_EQ (flash(), FlashCommand::usageError);
        EXPECT_NE (err.str().find ("--trace"), std::string::npos) << err.str();
        EXPECT_NE (err.str().find (c.says), std::string::npos) << err.str();
        EXPECT_EQ (out.str().find ("[y/N]"), std::string::npos) << out.str();
        EXPECT_EQ (reportsReceived(), 0);

        juce::MemoryBlock now;
        ASSERT_TRUE (options.package.loadFileAsData (now));
        EXPECT_TRUE (now == original) << "the package was changed";

        mixer->unplug();
        pumpMessages (20);
        mixer.reset();
    }
}

// The package is checked against what is about to be announced before the
// start report is written: the mixer is never told to start what cannot be
// finished.
TEST_F (TerminalFlash, APackageGoneOrChangedBeforeTheStartIsExit4AndTheMixerHearsNothing)
{
    // change is run on the package file from inside readLine, after the question has been put and
    // before the answer is given.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> change;
    };

    // The replacement package is valid and has the same version, 110, so neither its checksums nor
    // its version number gives it away: the difference lies in its blocks.
    const Case cases[] = {
        { "removed", [] (const juce::File& f) { f.deleteFile(); } },
        { "replaced by another valid package",
          [] (const juce::File& f)
          { testpkg::writeTo (f, UpdPackage::build (110, { testpkg::block (130, true, 7) })); } },
        { "replaced by a folder",
          [] (const juce::File& f)
          {
              f.deleteFile();
              f.createDirectory();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The last case leaves a folder at the package's path, which a plain file delete would not
        // remove if it had contents.
        options.package.deleteRecursively();
        writePackage (threeBlocks());
        plugMixer();
        out.str ({});
        err.str ({});

        // The change comes while the question waits for its answer.
        FlashCommand::Console console { out, err };
        console.inputIsTerminal = true;
        // Answers "y" after making the change, so the run is confirmed and the outcome is a
        // failure, not a refusal.
        console.readLine = [&] (std::string& line)
        {
            c.change (options.package);
            line = "y";
            return true;
        };
        console.interrupted = [] { return false; };

        EXPECT_EQ (FlashCommand (options, console).run(), FlashCommand::failed) << err.str();
        EXPECT_NE (err.str().find ("An error has occurred."), std::string::npos) << err.str();
        EXPECT_EQ (reportsReceived(), 0);

        mixer->unplug();
        pumpMessages (20);
        mixer.reset();
    }
}

//==============================================================================
// Two mixers: which one is updated is the user's to say.
TEST_F (TerminalFlash, WithTwoMixersFlashRefusesAndNamesThemAndDeviceChoosesOne)
{
    writePackage (threeBlocks());
    // Two local mixers are used because the fixture's own member holds a single one.
    SimulatedMixer first (platform), second (platform);
    // They get different versions, 1.05 and 1.23, so that the output can show which mixer was
    // looked at.
    const auto a = first.plug (0x01000000, 0x0105);
    const auto b = second.plug (0x02000000, 0x0123);
    pumpMessages (20);
    options.yes = true;

    // Counts the reports of one given mixer, so that the one left alone can be checked separately
    // from the one updated.
    auto received = [] (const SimulatedMixer& m)
    { return m.inspect ([] (const MixerProtocol& p) { return (int) p.getReports().size(); }); };

    EXPECT_EQ (flash(), FlashCommand::refused);
    EXPECT_NE (err.str().find (SimulatedHidPlatform::nodeName (a)), std::string::npos) << err.str();
    EXPECT_NE (err.str().find (SimulatedHidPlatform::nodeName (b)), std::string::npos) << err.str();
    EXPECT_NE (err.str().find ("--device"), std::string::npos) << err.str();
    EXPECT_EQ (received (first), 0);
    EXPECT_EQ (received (second), 0);

    // The one named is updated, and named before the question.
    out.str ({});
    err.str ({});
    // Without --yes the question is asked, which is needed to check that the mixer is named before
    // it.
    options.yes = false;
    inputIsTerminal = true;
    answers = { "y" };
    options.device = SimulatedHidPlatform::nodeName (b);

    EXPECT_EQ (flash(), FlashCommand::complete) << err.str();
    EXPECT_EQ (received (first), 0);
    EXPECT_GT (received (second), 0);
    // Block 3 is the last of the package, so the chosen mixer received the update to its end.
    EXPECT_TRUE (second.inspect ([] (const MixerProtocol& p) { return p.isBlockComplete (3); }));

    const auto text = out.str();
    const auto named = text.find ("Mixer: " + SimulatedHidPlatform::nodeName (b));
    ASSERT_NE (named, std::string::npos) << text;
    // 1.23 is the version of the second mixer, so the version shown belongs to the device that was
    // named.
    EXPECT_LT (named, text.find ("Current Version: Ver. 1.23")) << text;
    EXPECT_LT (named, text.find ("[y/N]")) << text;
}

// A usable mixer is plugged in throughout. Naming another node must not fall back to it, which the
// final check of 0 reports confirms.
TEST_F (TerminalFlash, DeviceNamingNoMixerOrADeniedOneIsExit3AboutThatNode)
{
    writePackage (threeBlocks());
    plugMixer();
    auto spec = hidDevice (0x03000000);
    spec.denied = true;
    const auto denied = platform.plug (spec);
    pumpMessages (20);
    options.yes = true;

    options.device = "/dev/hidraw-none";
    EXPECT_EQ (flash(), FlashCommand::noMixer);
    EXPECT_NE (err.str().find ("/dev/hidraw-none"), std::string::npos) << err.str();

    // Emptied so that the advice has to come from the second run.
    err.str ({});
    options.device = SimulatedHidPlatform::nodeName (denied);
    EXPECT_EQ (flash(), FlashCommand::noMixer);
    EXPECT_NE (err.str().find (MixerList::deniedAdvice (SimulatedHidPlatform::nodeName (denied)).toStdString()),
               std::string::npos)
        << err.str();
    EXPECT_EQ (reportsReceived(), 0);
}

//==============================================================================
class TerminalList : public SimulatedHidTest
{
};

// Runs collect and print over no mixer, then over two mixers and a foreign device, and checks the
// plain and the JSON listing made from the same collected list.
TEST_F (TerminalList, ListsEveryMixerWithItsVersionAndAccessAndExitsByWhatItFound)
{
    // The checks look for English words, so the language is fixed and does not depend on the
    // machine's settings.
    setenv ("LANGUAGE", "en", 1);

    {
        std::ostringstream out;
        EXPECT_EQ (MixerList::print (MixerList::collect(), false, out), MixerList::none);
        EXPECT_NE (out.str().find ("no mixer"), std::string::npos);
    }

    // The mixer at the higher location is plugged first, so a list in order of arrival would come
    // out the wrong way round.
    const auto first = platform.plug (hidDevice (0x02000000, 0x0123));
    const auto second = platform.plug (hidDevice (0x01000000, 0x00AB));
    platform.plug (hidDevice (0x00500000, 0x0105, 0x1234)); // not a mixer
    pumpMessages (20);

    const auto mixers = MixerList::collect();
    ASSERT_EQ (mixers.size(), 2u);
    EXPECT_EQ (mixers[0].node, SimulatedHidPlatform::nodeName (second)); // lower location first
    // The expected texts fit hexadecimal digits weighted 100, 10 and 1, even above 9: 0x00AB gives
    // 10 * 10 + 11 = 111, shown as 1.11, and 0x0123 gives 123, shown as 1.23.
    EXPECT_EQ (MixerList::versionText (mixers[0].version), "1.11");
    EXPECT_EQ (MixerList::versionText (mixers[1].version), "1.23");
    EXPECT_EQ (mixers[1].node, SimulatedHidPlatform::nodeName (first));

    std::ostringstream out;
    EXPECT_EQ (MixerList::print (mixers, false, out), MixerList::usable);
    EXPECT_NE (out.str().find (SimulatedHidPlatform::nodeName (first) + "  0xfff0:0x0037  version 1.23  ok"),
               std::string::npos)
        << out.str();

    std::ostringstream json;
    MixerList::print (mixers, true, json);
    const auto parsed = juce::JSON::parse (json.str());
    // Ends the test if the text is not a JSON array, because the checks below index into it.
    ASSERT_TRUE (parsed.isArray()) << json.str();
    ASSERT_EQ (parsed.size(), 2);
    EXPECT_EQ (parsed[1]["node"].toString(), juce::String (SimulatedHidPlatform::nodeName (first)));
    EXPECT_EQ (parsed[1]["version"].toString(), "1.23");
    EXPECT_EQ (parsed[1]["productId"].toString(), "0x0037");
    EXPECT_TRUE ((bool) parsed[1]["access"]);
}

TEST_F (TerminalList, OnlyADeniedMixerIsExit3WithThePermissionLineAndTheFix)
{
    setenv ("LANGUAGE", "en", 1);
    auto spec = hidDevice (0x01000000);
    spec.denied = true;
    const auto id = platform.plug (spec);
    pumpMessages (20);

    const auto mixers = MixerList::collect();
    ASSERT_EQ (mixers.size(), 1u);
    EXPECT_FALSE (mixers[0].permitted);

    std::ostringstream out, json;
    EXPECT_EQ (MixerList::print (mixers, false, out), MixerList::denied);
    EXPECT_NE (out.str().find ("denied"), std::string::npos);
    const auto advice = MixerList::deniedAdvice (SimulatedHidPlatform::nodeName (id));
    // The listing indents the advice, so each line break in it is followed by two spaces: "a\nb"
    // is printed as "a\n  b". The JSON below carries the advice without that change.
    EXPECT_NE (out.str().find (advice.replace ("\n", "\n  ").toStdString()), std::string::npos) << out.str();

    EXPECT_EQ (MixerList::print (mixers, true, json), MixerList::denied);
    const auto parsed = juce::JSON::parse (json.str());
    EXPECT_FALSE ((bool) parsed[0]["access"]);
    EXPECT_EQ (parsed[0]["problem"].toString(), advice);

    // Granted: usable now, and listed with its version.
    platform.setAccess (id, true);
    pumpMessages (20);
    std::ostringstream after;
    // Collected anew, because mixers still holds the state from before access was granted.
    EXPECT_EQ (MixerList::print (MixerList::collect(), false, after), MixerList::usable) << after.str();
}

TEST_F (TerminalList, EveryMixerIsListedEveryDeniedOneToo)
{
    setenv ("LANGUAGE", "en", 1);
    std::vector<int> ids;

    for (const uint32_t location : { 0x01000000u, 0x02000000u, 0x03000000u })
    {
        auto spec = hidDevice (location);
        // The middle mixer alone is permitted, so there is a denied one on either side of it in
        // the order of locations.
        spec.denied = location != 0x02000000u;
        ids.push_back (platform.plug (spec));
    }

    pumpMessages (20);

    const auto mixers = MixerList::collect();
    ASSERT_EQ (mixers.size(), 3u);
    std::ostringstream out;
    // One permitted mixer is enough for usable, although two others are denied. The denied result
    // belongs to a list without any usable mixer.
    EXPECT_EQ (MixerList::print (mixers, false, out), MixerList::usable);

    for (auto id : ids)
        EXPECT_NE (out.str().find (SimulatedHidPlatform::nodeName (id)), std::string::npos) << out.str();
}
