/*
 * Converts a height given for a typeface of the text tables into the JUCE height at which a
 * substitute family has the same em. font() multiplies by factor(), which divides the substitute's
 * measured height by the named typeface's; measurements are cached by family and style.
 */
#include "ui/FontScale.h"
#include "resources/Languages.h"

#include <map>

//==============================================================================
float FontScale::namedHeightInEm (const juce::String& tableFontName)
{
    const auto* named = Languages::typefaceNamed (tableFontName.toRawUTF8());
    return named != nullptr ? named->heightInEm : 0.0f;
}

float FontScale::heightInEm (const juce::String& family, int styleFlags)
{
    static std::map<std::pair<juce::String, int>, float> cache;
    const auto key = std::make_pair (family, styleFlags);

    if (auto cached = cache.find (key); cached != cache.end())
        return cached->second;

    const auto result = measureHeightInEm (family, styleFlags);
    // A 0 for an unreadable font is cached too, so it is not measured again.
    cache.emplace (key, result);
    return result;
}

float FontScale::factor (const juce::String& tableFontName, const juce::String& family, int styleFlags)
{
    if (family == tableFontName)
        return 1.0f;

    const auto named = namedHeightInEm (tableFontName);
    const auto substitute = heightInEm (family, styleFlags);

    if (named <= 0.0f || substitute <= 0.0f)
        return 1.0f;

    // Example: 1.0 em named and 1.45 em substituted turn a height of 20 into 29.
    return substitute / named;
}

juce::Font FontScale::font (const juce::String& tableFontName, const juce::String& family, float height, int styleFlags)
{
    return juce::Font (family, height * factor (tableFontName, family, styleFlags), styleFlags);
}
