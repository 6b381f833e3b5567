#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Turns a font name of the text tables into a family installed here that
    holds the glyphs of the given language, through the platform's font
    substitution (fontconfig on Linux). Results are cached per name and
    language.

    The family returned is one JUCE loads by name: a family that JUCE's own
    font scan skipped (font collections such as the CJK .ttc files) is added
    to JUCE's font list first. Call it on the message thread, like all of
    JUCE's font handling.
*/
struct FontResolver
{
    /** languageIndex is the tables' language index (0 English ... 11 Japanese). */
    static juce::String resolve (const juce::String& tableFontName, int languageIndex);
};
