#include "FontScale.h"

namespace
{
    struct NamedTypeface
    {
        const char* name;
        float heightInEm; // (ascent + descent) / units per em, as the typeface's own tables give them
    };

    // The typefaces the language table names, which are not installed here.
    const NamedTypeface namedTypefaces[] = {
        { "Arial", (1854.0f + 434.0f) / 2048.0f },
        { "Helvetica Neue", (952.0f + 213.0f) / 1000.0f },
        { "Heiti SC", (860.0f + 140.0f) / 1000.0f },
        { "Heiti TC", (860.0f + 140.0f) / 1000.0f },
        { "AppleGothic Regular", 1.0f },
        { "Hiragino Maru Gothic Pro W4", (880.0f + 120.0f) / 1000.0f },
        { "Microsoft YaHei", (2167.0f + 536.0f) / 2048.0f },
        { "Malgun Gothic", (2210.0f + 514.0f) / 2048.0f },
        { "MS UI Gothic", (220.0f + 36.0f) / 256.0f },
    };
} // namespace

//==============================================================================
float FontScale::namedHeightInEm (const juce::String& tableFontName)
{
    for (auto& named : namedTypefaces)
        if (tableFontName == named.name)
            return named.heightInEm;

    return 0.0f;
}

float FontScale::factor (const juce::String& tableFontName, const juce::String& family, int styleFlags)
{
    if (family == tableFontName)
        return 1.0f;

    const auto named = namedHeightInEm (tableFontName);
    const auto substitute = heightInEm (family, styleFlags);

    if (named <= 0.0f || substitute <= 0.0f)
        return 1.0f;

    return substitute / named;
}

juce::Font FontScale::font (const juce::String& tableFontName, const juce::String& family, float height, int styleFlags)
{
    return juce::Font (family, height * factor (tableFontName, family, styleFlags), styleFlags);
}
