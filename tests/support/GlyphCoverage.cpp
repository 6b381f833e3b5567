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

    // A code point no font maps: it loads the font's missing-glyph shape.
    constexpr int unmappedCodePoint = 0x10FFFD;

    juce::Typeface::Ptr loadFamily (const juce::String& family, int styleFlags)
    {
        // Straight from the platform, bypassing JUCE's typeface cache.
        auto typeface = juce::Typeface::createSystemTypefaceFor (juce::Font (family, 16.0f, styleFlags));

        if (typeface == nullptr || typeface->getName() != family)
            return nullptr;

        return typeface;
    }
} // namespace

bool GlyphCoverage::canLoad (const juce::String& family, int styleFlags)
{
    return family.isNotEmpty() && juce::Font::findAllTypefaceNames().contains (family)
           && loadFamily (family, styleFlags) != nullptr;
}

juce::String GlyphCoverage::findMissing (const juce::String& family, const juce::String& text, int styleFlags)
{
    const ScopedNoFallbackFont noFallback;
    auto typeface = loadFamily (family, styleFlags);

    juce::Path missingShape;
    const auto hasMissingShape = typeface != nullptr && typeface->getOutlineForGlyph (unmappedCodePoint, missingShape);

    juce::String missing;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x20 || juce::CharacterFunctions::isWhitespace (c) || missing.containsChar (c))
            continue;

        juce::Path shape;

        const auto covered = typeface != nullptr && typeface->getOutlineForGlyph ((int) c, shape) && ! shape.isEmpty()
                             && ! (hasMissingShape && shape == missingShape);

        if (! covered)
            missing += juce::String::charToString (c);
    }

    return missing;
}
