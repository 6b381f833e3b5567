#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The table texts that take arguments, filled in one way for the window and
    for kvx-upd, so a terminal says exactly what the screen says. */
struct TableText
{
    /** printf-style formatting of a table text. */
    static juce::String format (const char* format, ...);

    /** An update-mode instruction that names the panel buttons and the mixer,
        in the order the language's text takes them. */
    static juce::String modeInstruction (const juce::String& format, int language, const char* deviceName);

    /** The line for a mixer this user may not open: the mixer and the rule
        that gives access to it. */
    static juce::String permission (const juce::String& format, const char* deviceName);

    /** The two version lines of the ready screen, in the current language:
        "Current Version: Ver. 1.05" and "Update Version : Ver. 1.10" for
        versions 105 and 110. */
    static juce::String versions (int current, int update);
};
