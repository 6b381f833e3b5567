#pragma once

#include "update/TransferTimeouts.h"
#include <juce_core/juce_core.h>
#include <functional>
#include <ostream>

//==============================================================================
/** `kvx-upd flash PACKAGE`: the window's update from a terminal, through the
    same transfer and device layer. The caller runs it on the message thread.
*/
class FlashCommand final
{
public:
    enum ExitCode
    {
        complete = 0, // the mixer confirmed the update
        refused = 1, // the package, the confirmation, another updater running, no guard, or two mixers
        usageError = 2,
        noMixer = 3, // none in update mode, or none this user may open
        failed = 4, // the transfer ended in the error screen
        interrupted = 130 // Ctrl-C
    };

    struct Options
    {
        juce::File package;
        bool yes = false;
        bool wait = false;
        juce::File trace; // none when empty
        /** The mixer's node as `kvx-upd list` prints it; empty: the one present. */
        juce::String device;
        TransferTimeouts timeouts;
        /** Where the window tool keeps its single-instance lock. */
        juce::File runtimeFolder;
        /** Why there is no such folder, when runtimeFolder is empty. */
        juce::String runtimeProblem;
    };

    /** The terminal the command talks to. */
    struct Console
    {
        std::ostream& out;
        std::ostream& err;
        bool inputIsTerminal = false;
        bool outputIsTerminal = false;
        /** Reads the answer to a question; false when there is none. */
        std::function<bool (std::string&)> readLine;
        /** True once the user pressed Ctrl-C. */
        std::function<bool()> interrupted;
    };

    FlashCommand (Options options, Console& console);

    int run();

private:
    bool waitForMixer (class TerminalUpdate& update);
    /** After a read that found no answer: whether Ctrl-C ended it. */
    bool interruptedMeanwhile() const;
    int transfer (TerminalUpdate& update, int64_t total, class TransferTrace* trace);
    juce::String deniedAdvice (TerminalUpdate& update, const juce::String& node) const;
    void showProgress (double progress, int64_t total, double startedMs, bool last);

    const Options options;
    Console& console;
    int lastPercentShown = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlashCommand)
};
