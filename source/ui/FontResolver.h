#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Turns a font name of the text tables into a family installed here that
    holds the glyphs of the given language, through the platform's font
    substitution (fontconfig on Linux). Results are cached per name and
    language.
*/
struct FontResolver
{
    /** languageIndex is the tables' language index (0 English ... 11 Japanese). */
    static juce::String resolve (const juce::String& tableFontName, int languageIndex);
};
