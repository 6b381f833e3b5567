// Substitute families sized to the em of the typefaces the tables name.

#include "resources/Loader.h"
#include "support/Screens.h"
#include "support/RunsOn.h"
#include "ui/FontResolver.h"
#include "ui/FontScale.h"
#include <gtest/gtest.h>

namespace
{
    juce::String resolved (int language)
    {
        return FontResolver::resolve (TxtLoader::getInstance()->getFont ((uint32_t) language), language);
    }

    float advance (const juce::String& family, const juce::String& text)
    {
        return juce::Font (family, 1.0f, juce::Font::plain).getStringWidthFloat (text);
    }

    bool isIdeograph (juce::juce_wchar c) { return c >= 0x4E00 && c <= 0x9FFF; }

    // The inked height of each glyph of the screen's step texts (every text
    // after the first), with its character.
    std::vector<std::pair<juce::juce_wchar, float>> stepInk (screens::Rendered& r)
    {
        std::vector<std::pair<juce::juce_wchar, float>> ink;

        for (size_t t = 1; t < r.texts.size(); ++t)
        {
            for (int i = r.texts[t].firstGlyph; i < r.texts[t].firstGlyph + r.texts[t].numGlyphs; ++i)
            {
                juce::Path shape;
                r.layout.getGlyph (i).createPath (shape);

                if (! shape.isEmpty())
                    ink.push_back ({ r.layout.getGlyph (i).getCharacter(), shape.getBounds().getHeight() });
            }
        }

        return ink;
    }

    class FontScaleTest : public ::testing::Test
    {
    protected:
        FontScaleTest() { TxtLoader::createInstance(); }
        ~FontScaleTest() override { TxtLoader::releaseInstance(); }
    };
} // namespace

TEST_F (FontScaleTest, TheHeightInEmIsReadFromTheFileJuceDrawsWith)
{
    // An ideograph is one em wide, and so are the em dashes of these Latin
    // families: at height 1 its advance times the height in em is 1. A
    // family with two files of other metrics (a Type 1 and an OpenType file)
    // only passes when the file JUCE loaded was read.
    struct Case
    {
        int language;
        const char* oneEm;
    };

    for (auto c : { Case { 0, "\xe2\x80\x94" },
                    Case { 6, "\xe2\x80\x94" },
                    Case { 8, "\xe5\x9b\xbd" },
                    Case { 9, "\xe5\x9c\x8b" },
                    Case { 10, "\xe5\x9b\xbd" },
                    Case { 11, "\xe5\x9b\xbd" } })
    {
        const auto family = resolved (c.language);
        const auto heightInEm = FontScale::heightInEm (family);

        ASSERT_GT (heightInEm, 0.5f) << family;
        EXPECT_NEAR (advance (family, juce::String::fromUTF8 (c.oneEm)) * heightInEm, 1.0f, 0.01f) << family;
    }
}

TEST_F (FontScaleTest, OnlyASubstituteForAKnownNamedTypefaceIsResized)
{
    const auto substitute = resolved (11);

    EXPECT_NEAR (FontScale::factor ("Hiragino Maru Gothic Pro W4", substitute),
                 FontScale::heightInEm (substitute) / 1.0f,
                 1.0e-4f);
    EXPECT_EQ (FontScale::factor (substitute, substitute), 1.0f);
    EXPECT_EQ (FontScale::factor ("No Such Typeface", substitute), 1.0f);
    EXPECT_EQ (FontScale::factor ("Arial", "No Such Family"), 1.0f);

    // The em of the result is the named typeface's em at the height asked for.
    const auto font = FontScale::font ("Helvetica Neue", resolved (6), 13.0f, juce::Font::plain);
    EXPECT_NEAR (font.getHeight() / FontScale::heightInEm (resolved (6)), 13.0f / 1.165f, 0.01f);
}

TEST_F (FontScaleTest, ChineseAndJapaneseStepIdeographsAreAtLeastEightPixelsOfInkHigh)
{
    if (runsOnWindows())
        GTEST_SKIP() << "measures the ink of the Linux substitutes";

    for (int language : { 8, 9, 11 })
    {
        auto r = screens::renderWithLayout ({ "not_recognised", 1, language, 1, 0.0 });
        std::vector<float> heights;

        for (auto& [c, height] : stepInk (r))
            if (isIdeograph (c))
                heights.push_back (height);

        ASSERT_GT (heights.size(), 10u) << language;
        std::sort (heights.begin(), heights.end());
        EXPECT_GE (heights[heights.size() / 2], 8.0f) << language;
        EXPECT_GE (heights.back(), 8.5f) << language;
    }
}

TEST_F (FontScaleTest, LatinStepTextsKeepTheSizeOfTheirMetricTwin)
{
    // Drawn in Arial's metric twin, the steps are the glyphs the specified
    // size gives: the tallest within a pixel of a plain layout's.
    for (int language : { 0, 1, 2, 3, 4, 5, 7 })
    {
        auto r = screens::renderWithLayout ({ "not_recognised", 1, language, 1, 0.0 });
        float tallest = 0.0f;

        for (auto& [c, height] : stepInk (r))
            tallest = juce::jmax (tallest, height);

        juce::GlyphArrangement plain;
        plain.addLineOfText (juce::Font (resolved (language), 13.0f, juce::Font::plain), r.texts[2].text, 0, 0);
        juce::Path shape;
        plain.createPath (shape);

        EXPECT_NEAR (tallest, shape.getBounds().getHeight(), 1.0f) << language;
    }
}
