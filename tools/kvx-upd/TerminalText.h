#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The window's texts, from the same tables and in the user's language, for
    a terminal: plain lines, no layout.
*/
struct TerminalText
{
    /** The permission line, for a mixer this user may not open. */
    static juce::String denied();
    /** "Current Version: Ver. 1.05" and "Update Version : Ver. 1.10". */
    static juce::String versions (int current, int update);
    /** The completion screen. */
    static juce::String complete();
    /** The error screen: the error and how to start the mixer in update mode. */
    static juce::String error();
    /** The "not connected" screen's first line. */
    static juce::String notFound();
};
