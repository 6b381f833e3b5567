#pragma once

#include <juce_core/juce_core.h>

namespace testprog
{
    struct Run
    {
        int exitCode = -1;
        juce::String output;
    };

    /*  Runs a program to its end, its output and errors together. The
        framework's reader on Windows ends at the first empty pipe once the
        program has ended, and a program's last write can show in the pipe
        only after that check (under Wine, now and then the whole output):
        what is left is read again once the program is known to have ended.
        A program still running after the limit is ended and fails.
    */
    inline Run run (const juce::StringArray& command, int limitMs)
    {
        juce::ChildProcess process;
        Run result;

        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;

        result.output = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (limitMs))
        {
            process.kill();
            result.output << "\n(ended after " << limitMs << " ms)";
            return result;
        }

        result.output << process.readAllProcessOutput();
        result.exitCode = (int) process.getExitCode();
        return result;
    }
} // namespace testprog
