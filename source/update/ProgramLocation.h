#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The running program's own executable file, as the operating system knows
    it: the real file, whatever path or link it was started through. One
    implementation per operating system.
*/
struct ProgramLocation
{
    /** An empty File when the system cannot tell. */
    static juce::File getExecutableFile();
};
