#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The user's preferred languages as canonical identifiers ("fr-CA",
    "zh-Hans-CN", ...), most preferred first. On Linux from LANGUAGE, LC_ALL,
    LC_MESSAGES and LANG; other platforms read their own preference.
*/
struct PreferredLanguages
{
    static juce::StringArray get();

    /** Turns a POSIX locale name ("zh_TW.UTF-8@euro") into a canonical
        identifier ("zh-Hant-TW"); empty for "C", "POSIX" or nothing. */
    static juce::String canonicalise (const juce::String& posixLocale);
};
