#include "support/GlyphCoverage.h"

namespace
{
    // While it lives, the fallback font is one that does not exist, so a
    // typeface answers for its own glyphs only.
    struct ScopedNoFallbackFont
    {
        ScopedNoFallbackFont() { juce::Font::setFallbackFontName ("kvx-no-such-family"); }
        ~ScopedNoFallbackFont() { juce::Font::setFallbackFontName (saved); }

        const juce::String saved { juce::Font::getFallbackFontName() };
    };

    // A character no font maps (a noncharacter): it gets the font's
    // missing glyph.
    constexpr juce::juce_wchar unmappedCharacter = 0xFDD0;

    juce::Typeface::Ptr loadFamily (const juce::String& family, int styleFlags)
    {
        // A platform that substitutes another family for a name it lacks
        // still names the typeface as asked: only a listed family counts.
        if (family.isEmpty() || ! juce::Font::findAllTypefaceNames().contains (family))
            return nullptr;

        // Straight from the platform, bypassing JUCE's typeface cache.
        auto typeface = juce::Typeface::createSystemTypefaceFor (juce::Font (family, 16.0f, styleFlags));

        if (typeface == nullptr || typeface->getName() != family)
            return nullptr;

        return typeface;
    }

    // The glyph a character is drawn with: the character itself for the
    // framework's FreeType faces, the font's glyph index for GDI's (which
    // gives the one for a character it lacks a mark of its own). The text
    // layout asks the same way, so this is what the screens draw.
    int glyphOf (juce::Typeface& typeface, juce::juce_wchar c)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        return glyphs.size() == 1 ? glyphs.getFirst() : -1;
    }
} // namespace

bool GlyphCoverage::canLoad (const juce::String& family, int styleFlags)
{
    return loadFamily (family, styleFlags) != nullptr;
}

juce::String GlyphCoverage::findMissing (const juce::String& family, const juce::String& text, int styleFlags)
{
    const ScopedNoFallbackFont noFallback;
    auto typeface = loadFamily (family, styleFlags);

    const auto missingGlyph = typeface != nullptr ? glyphOf (*typeface, unmappedCharacter) : -1;
    juce::Path missingShape;
    const auto hasMissingShape =
        missingGlyph >= 0 && typeface->getOutlineForGlyph (missingGlyph, missingShape) && ! missingShape.isEmpty();

    juce::String missing;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x20 || juce::CharacterFunctions::isWhitespace (c) || missing.containsChar (c))
            continue;

        const auto glyph = typeface != nullptr ? glyphOf (*typeface, c) : -1;
        juce::Path shape;

        const auto covered = glyph >= 0 && glyph != missingGlyph && typeface->getOutlineForGlyph (glyph, shape)
                             && ! shape.isEmpty() && ! (hasMissingShape && shape == missingShape);

        if (! covered)
            missing += juce::String::charToString (c);
    }

    return missing;
}
