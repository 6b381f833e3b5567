#pragma once

#include <juce_core/juce_core.h>

/** True when the tests run as the Windows program (on Windows or under Wine):
    a few tests expect what only Linux gives (its locale variables, the
    families fontconfig substitutes, FreeType's pictures) and skip themselves
    there, saying why. */
inline bool runsOnWindows() { return (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::Windows) != 0; }
