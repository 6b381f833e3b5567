#pragma once

#include <juce_core/juce_core.h>

/** How many times a text breaks its line ("\n"). */
inline int lineBreaksIn (const juce::String& s) { return s.retainCharacters ("\n").length(); }
