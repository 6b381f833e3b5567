#pragma once

#include "HidUtil/platform/HidPlatform.h"
#include <juce_core/juce_core.h>

//==============================================================================
/** What to tell a user about a mixer that is present but cannot be opened:
    why, and what to do about it, in the words of the system it runs on. One
    implementation per operating system.
*/
struct AccessAdvice
{
    /** One or more lines, without a line break at the end. */
    static juce::String about (const juce::String& node, HidDenial why);
};
