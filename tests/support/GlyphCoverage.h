#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Whether a family, as JUCE loads it on this machine, can draw a text with
    glyphs of its own.

    JUCE's FreeType typefaces draw a character the font lacks with the font's
    missing-glyph shape (usually an empty box), and only consult the global
    fallback font when not even that loads. The check switches the fallback
    off and compares each character's outline with the missing-glyph shape,
    so a box counts as missing.
*/
struct GlyphCoverage
{
    /** True when JUCE finds a font file for this family name. */
    static bool canLoad (const juce::String& family, int styleFlags = juce::Font::plain);

    /** The characters of text (each once, in order) that the family has no
        glyph for; empty when it covers the text. Whitespace and control
        characters are not checked. */
    static juce::String findMissing (const juce::String& family,
                                     const juce::String& text,
                                     int styleFlags = juce::Font::plain);
};
