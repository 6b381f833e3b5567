#include "FlashCommand.h"
#include "MixerList.h"
#include "PackageInfo.h"
#include "Terminal.h"
#include "TerminalText.h"
#include "TerminalUpdate.h"
#include "ProductFacts.h"
#include "app/SingleInstance.h"
#include "update/Sequence.h"
#include "update/TransferTrace.h"
#include <cmath>

namespace juce
{
    // The framework's own wait for the next message, as the window's message
    // loop waits: it sleeps in the event loop until a message comes.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    // How long one turn of the message loop may take while nothing happens:
    // Ctrl-C is seen within it.
    constexpr int loopTurnMs = 20;

    // How long after a read that ended Ctrl-C may still be told.
    constexpr int interruptLateMs = 500;

    juce::String duration (double seconds)
    {
        const auto s = (int) std::lround (juce::jmax (0.0, seconds));
        return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
    }
} // namespace

FlashCommand::FlashCommand (Options optionsToUse, Console& consoleToUse)
    : options (std::move (optionsToUse))
    , console (consoleToUse)
{
}

int FlashCommand::run()
{
    auto& out = console.out;
    auto& err = console.err;

    // A reader that goes away (| head -n 1) only ends the progress lines:
    // the update is never cut in the middle of a block for it.
    Terminal::ignoreClosedOutput();

    // The package, checked as the tool checks it; refused with info's reasons.
    const auto package = UpdPackage::parseFile (options.package);
    const auto refusal = PackageInfo::refusal (package);

    if (refusal.isNotEmpty())
    {
        err << "kvx-upd: " << options.package.getFullPathName() << " rejected: " << refusal << "\n";
        return refused;
    }

    // The trace is opened before anything is asked or sent, so that one that
    // cannot be written ends the run before the mixer hears of it; and it is
    // never the package, whatever its name.
    std::unique_ptr<TransferTrace> trace;

    if (options.trace != juce::File())
    {
        juce::String problem;
        trace = TransferTrace::create (options.trace, { options.package }, problem);

        if (trace == nullptr)
        {
            err << "kvx-upd: --trace: " << problem << "\n";
            return usageError;
        }
    }

    // Two programs must never talk to one mixer at once: the window tool's
    // guard is taken for as long as this runs.
    SingleInstance guard (ProductFacts::applicationName, options.runtimeFolder);

    if (guard.handOverToRunningInstance ("--from-kvx-upd"))
    {
        if (guard.isStillClosing())
            err << "kvx-upd: the updater window (or another kvx-upd flash) is still closing; try again once it "
                   "has ended: two programs must never talk to one mixer at once\n";
        else
            err << "kvx-upd: the updater window (or another kvx-upd flash) is running for this user; close it "
                   "first: two programs must never talk to one mixer at once\n";

        return refused;
    }

    // Without the guard nothing keeps the window from taking the mixer too.
    if (! guard.isFirstInstance())
    {
        const auto why = options.runtimeFolder == juce::File() && options.runtimeProblem.isNotEmpty()
                             ? options.runtimeProblem
                             : guard.getProblem();
        err << "kvx-upd: cannot take the guard that keeps two programs from talking to one mixer at once: " << why
            << "; not updating\n";
        return refused;
    }

    // A window started meanwhile hands over to us and ends; say so.
    guard.startListening (
        [&err] (const juce::String&) {
            err << "\nkvx-upd: the updater window was started; it did not open while this update runs\n" << std::flush;
        });

    Transfer::Announcement announcement;
    announcement.version = package.version;
    announcement.payloadSize = package.payloadSize;
    announcement.packageFolder = options.package.getParentDirectory();
    announcement.fileName = options.package.getFileName();
    int64_t total = 0;

    for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
    {
        announcement.write[i] = package.blocks[i].write;
        announcement.length[i] = package.blocks[i].length;
        announcement.crc[i] = package.blocks[i].crc;
        total += announcement.write[i] ? (int64_t) announcement.length[i] : 0;
    }

    TerminalUpdate update (announcement, options.timeouts, options.device);

    if (! waitForMixer (update))
    {
        if (console.interrupted())
            return interrupted;

        const auto denied = update.getDeniedNode();

        if (denied.isNotEmpty())
            err << "kvx-upd: " << deniedAdvice (update, denied) << "\n";
        else if (options.device.isNotEmpty())
            err << "kvx-upd: " << TerminalText::notFound() << " (no mixer in update mode at " << options.device
                << "; kvx-upd list shows those present, --wait waits for it)\n";
        else
            err << "kvx-upd: " << TerminalText::notFound() << " (no mixer in update mode; --wait waits for one)\n";

        return noMixer;
    }

    // With more than one mixer, which one to update is the user's to say.
    if (options.device.isEmpty())
    {
        const auto mixers = update.getMixers();

        if (mixers.size() > 1)
        {
            err << "kvx-upd: " << (int) mixers.size() << " mixers are in update mode:";

            for (auto& mixer : mixers)
                err << " " << mixer.node;

            err << "\n  choose one with --device NODE, as kvx-upd list prints it\n";
            return refused;
        }
    }

    out << "Mixer: " << update.getMixerNode() << "\n"
        << TerminalText::versions (update.getMixerVersion(), package.version) << "\n";

    if (! options.yes)
    {
        if (! console.inputIsTerminal)
        {
            err << "kvx-upd: standard input is not a terminal, so nobody can confirm; add --yes to update anyway\n";
            return refused;
        }

        out << "Update the mixer to " << PackageInfo::versionText (package.version) << "? [y/N] " << std::flush;
        std::string answer;

        if (! console.readLine (answer))
        {
            out << "\n";
            return interruptedMeanwhile() ? interrupted : refused;
        }

        const auto reply = juce::String (answer).trim().toLowerCase();

        if (reply != "y" && reply != "yes")
        {
            out << "not updated\n";
            return refused;
        }
    }

    return transfer (update, total, trace.get());
}

bool FlashCommand::interruptedMeanwhile() const
{
    // A prompt cut short by Ctrl-C: Windows tells the handler on a thread of
    // its own, after the read has already returned.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) interruptLateMs;

    while (! console.interrupted() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (5);

    return console.interrupted();
}

bool FlashCommand::waitForMixer (TerminalUpdate& update)
{
    auto* messages = juce::MessageManager::getInstance();

    if (options.wait && ! update.isAttached())
        console.out << "waiting for the mixer in update mode (Ctrl-C ends the wait)\n" << std::flush;

    // Events queued at start-up are handled first either way.
    messages->runDispatchLoopUntil (loopTurnMs);

    juce::String deniedSaid;

    while (options.wait && ! update.isAttached() && ! console.interrupted())
    {
        // A mixer this user may not open is waited for too, until it may be.
        if (update.getDeniedNode().isNotEmpty() && update.getDeniedNode() != deniedSaid)
        {
            deniedSaid = update.getDeniedNode();
            console.err << "kvx-upd: " << deniedAdvice (update, deniedSaid) << "\n" << std::flush;
        }

        messages->runDispatchLoopUntil (loopTurnMs);
    }

    return update.isAttached() && ! console.interrupted();
}

juce::String FlashCommand::deniedAdvice (TerminalUpdate& update, const juce::String& node) const
{
    for (auto& mixer : update.getMixers())
        if (! mixer.permitted && juce::String (mixer.node) == node)
            return MixerList::deniedAdvice (node, mixer.denial);

    return MixerList::deniedAdvice (node);
}

int FlashCommand::transfer (TerminalUpdate& update, int64_t total, TransferTrace* trace)
{
    auto& out = console.out;

    if (trace != nullptr)
        trace->note ("package " + options.package.getFullPathName() + ", mixer " + update.getMixerNode()
                     + ", mixer version " + MixerList::versionText (update.getMixerVersion()));

    const auto startedMs = juce::Time::getMillisecondCounterHiRes();
    bool stopped = false;

    showProgress (0.0, total, startedMs, false);

    // Every reply passes through the message thread on its way to the
    // worker, so the loop handles each message as it comes. The framework's
    // runDispatchLoopUntil naps a whole millisecond whenever none waits,
    // which cost the transfer a bus frame for a quarter of the replies at
    // full speed and nearly every one at high speed. A tick ends the wait
    // within a turn when nothing comes, for Ctrl-C and the progress line.
    struct Tick final : public juce::Timer
    {
        void timerCallback() override {}
    } tick;

    tick.startTimer (loopTurnMs);
    auto shownMs = startedMs;
    update.start (trace);

    while (update.getEndState() < 0)
    {
        if (console.interrupted() && ! stopped)
        {
            // Said at once: a report the system still holds may keep the
            // process until it is back, and nothing can end it sooner.
            console.err << "\nkvx-upd: Ctrl-C: the update is being stopped, as closing the window stops it\n"
                        << std::flush;

            // As quitting the window: the transfer ends at once, in the error state.
            stopped = true;
            update.stop();
            break;
        }

        juce::dispatchNextMessageOnSystemQueue (false);

        if (const auto nowMs = juce::Time::getMillisecondCounterHiRes(); nowMs - shownMs >= loopTurnMs)
        {
            shownMs = nowMs;
            showProgress (update.getProgress(), total, startedMs, false);
        }
    }

    tick.stopTimer();
    update.stop();
    const auto state = update.getEndState();
    showProgress (update.getProgress(), total, startedMs, true);

    if (trace != nullptr)
        trace->note (juce::String ("end: ") + (stopped ? "interrupted" : state == SEQ_COMPLETE ? "complete" : "error"));

    if (stopped)
    {
        console.err << "kvx-upd: interrupted; the update was ended as closing the window ends it\n"
                    << TerminalText::error() << "\n";
        return interrupted;
    }

    if (state == SEQ_COMPLETE)
    {
        out << TerminalText::complete() << "\n";
        return complete;
    }

    console.err << TerminalText::error() << "\n";

    if (trace != nullptr)
        console.err << "the trace is in " << options.trace.getFullPathName() << "\n";

    return failed;
}

void FlashCommand::showProgress (double progress, int64_t total, double startedMs, bool last)
{
    auto& out = console.out;

    // Nobody reads them any more.
    if (! out)
        return;

    const auto percent = juce::jlimit (0, 100, (int) std::floor (progress * 100.0 + 1.0e-9));

    if (! console.outputIsTerminal)
    {
        // One line per percent reached, for a log.
        if (percent != lastPercentShown)
            out << percent << "%\n" << std::flush;

        lastPercentShown = percent;
        return;
    }

    const auto bytes = (int64_t) std::llround ((double) total * juce::jlimit (0.0, 1.0, progress));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startedMs) / 1000.0;
    const auto rate = seconds > 0.0 ? (double) bytes / seconds : 0.0;
    const auto left = rate > 0.0 ? juce::String (duration ((double) (total - bytes) / rate)) : juce::String ("-:--");

    constexpr int width = 30;
    const auto filled = percent * width / 100;
    juce::String line;
    line << "\r[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", width - filled)
         << "] " << juce::String (percent).paddedLeft (' ', 3) << "%  " << juce::String (bytes) << "/"
         << juce::String (total) << " bytes  " << juce::String (rate / 1024.0, 1) << " KiB/s  " << left << " left ";
    out << line << (last ? "\n" : "") << std::flush;
}
