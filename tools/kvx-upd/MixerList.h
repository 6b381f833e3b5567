#pragma once

#include "HidUtil/HidUtil.h"
#include <ostream>

//==============================================================================
/** `kvx-upd list`: every mixer present in update mode, through the same device
    layer the tool finds it with.
*/
struct MixerList
{
    enum ExitCode
    {
        usable = 0, // at least one mixer this user may open
        none = 1, // no mixer present
        denied = 3 // present, but none this user may open
    };

    /** The mixers present now (a HidUtil is made for the look). */
    static std::vector<HidUtil::Listed> collect();

    /** Prints one line per mixer (a JSON array with json) and returns the exit code. */
    static int print (const std::vector<HidUtil::Listed>& mixers, bool json, std::ostream& out);

    /** "1.05" as the ready screen shows it. */
    static juce::String versionText (int version);

    /** Why the mixer at node cannot be opened and the fix, in the words of
        the system this runs on. */
    static juce::String deniedAdvice (const juce::String& node, HidDenial why = HidDenial::accessRefused);
};
