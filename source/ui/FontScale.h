#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Sizes a substitute family so that its em is the em the named typeface of
    the text tables would have at the same height.

    A JUCE font's height is its typeface's ascent plus descent, which is about
    1.0 to 1.17 em for the typefaces the tables name but up to 1.45 em for
    their substitutes here (the CJK families), so the same height would draw
    much smaller glyphs. Call it on the message thread, like all of JUCE's
    font handling.
*/
struct FontScale
{
    /** The named typeface's ascent + descent in em, or 0 when it is not known. */
    static float namedHeightInEm (const juce::String& tableFontName);

    /** The ascent + descent in em of the font file JUCE draws the family
        with, read from the font itself; 0 when it cannot be read. */
    static float heightInEm (const juce::String& family, int styleFlags = juce::Font::plain);

    /** The factor from the height the tables specify to the JUCE height of
        family: 1 when family is the named typeface or either is unknown. */
    static float factor (const juce::String& tableFontName,
                         const juce::String& family,
                         int styleFlags = juce::Font::plain);

    /** A font of family whose em is that of tableFontName at height. */
    static juce::Font font (const juce::String& tableFontName,
                            const juce::String& family,
                            float height,
                            int styleFlags);

private:
    /** heightInEm without its cache: read from the platform's font files. */
    static float measureHeightInEm (const juce::String& family, int styleFlags);
};
