// Every screen in every language, as the component lays it out: each text
// inside the window and its own box, clear of the other texts, the icon and
// the controls with their focus rings, and every character drawn with a
// glyph of its own.

#include "support/GlyphCoverage.h"
#include "support/Screens.h"
#include <gtest/gtest.h>
#include <set>

namespace
{
    constexpr float windowWidth = 426.0f, windowHeight = 176.0f;
    constexpr float buttonsTop = windowHeight - 40.0f;

    // Anti-aliasing may lay a fraction of a pixel beyond a box.
    constexpr float slack = 0.5f;

    struct Ink
    {
        int text;
        juce::juce_wchar character;
        juce::Rectangle<float> bounds;
    };

    // The inked rectangle of every visible glyph, with the text it belongs to.
    std::vector<Ink> inkOf (screens::Rendered& r)
    {
        std::vector<Ink> ink;

        for (int t = 0; t < (int) r.texts.size(); ++t)
        {
            const auto& text = r.texts[(size_t) t];

            for (int i = text.firstGlyph; i < text.firstGlyph + text.numGlyphs; ++i)
            {
                const auto& glyph = r.layout.getGlyph (i);

                if (glyph.isWhitespace())
                    continue;

                juce::Path shape;
                glyph.createPath (shape);

                if (! shape.isEmpty())
                    ink.push_back ({ t, glyph.getCharacter(), shape.getBounds() });
            }
        }

        return ink;
    }

    std::string describe (const Ink& ink)
    {
        return "text " + std::to_string (ink.text) + " '" + juce::String::charToString (ink.character).toStdString()
               + "' at " + ink.bounds.toString().toStdString();
    }

    bool overlaps (juce::Rectangle<float> a, juce::Rectangle<float> b)
    {
        return a.reduced (slack).intersects (b.reduced (slack));
    }

    std::string testName (const ::testing::TestParamInfo<int>& info)
    {
        return juce::String (screens::languageCode (info.param)).replaceCharacter ('-', '_').toStdString();
    }
} // namespace

class EveryScreen : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { setenv ("LANGUAGE", "en", 1); }
};

TEST_P (EveryScreen, TextsStayInTheirBoxesClearOfEachOtherAndOfTheControlsWithRealGlyphs)
{
    for (const auto& screen : screens::everyScreenOf (GetParam()))
    {
        SCOPED_TRACE (screen.name);
        auto r = screens::renderWithLayout (screen);

        ASSERT_FALSE (r.texts.empty());
        ASSERT_GT (r.layout.getNumGlyphs(), 0);

        std::vector<juce::Rectangle<float>> obstacles;

        if (r.iconShown)
            obstacles.push_back (screens::iconArea.toFloat());

        for (auto& control : { r.progressBar, r.languageBox })
            if (! control.isEmpty())
                obstacles.push_back (control.toFloat());

        // The controls the keys reach count with their focus rings, which
        // lie wholly inside the window and clear of each other.
        for (auto& ring : r.focusRings)
        {
            obstacles.push_back (ring.toFloat());
            EXPECT_TRUE (juce::Rectangle<int> (0, 0, (int) windowWidth, (int) windowHeight).contains (ring))
                << ring.toString();

            for (auto& other : r.focusRings)
            {
                if (&other != &ring)
                {
                    EXPECT_FALSE (ring.intersects (other)) << ring.toString() << " / " << other.toString();
                }
            }
        }

        // The screen starts with the focus on a control that shows, unless
        // none does.
        EXPECT_EQ (r.focusRing.isEmpty(), r.focusRings.isEmpty());

        if (! r.focusRing.isEmpty())
        {
            EXPECT_TRUE (r.focusRings.contains (r.focusRing)) << r.focusRing.toString();
        }

        const auto ink = inkOf (r);

        for (auto& glyph : ink)
        {
            const auto& placed = r.texts[(size_t) glyph.text];
            const juce::Rectangle<float> ownBox (
                placed.box.getX(), placed.box.getY(), placed.box.getWidth(), buttonsTop - placed.box.getY());

            EXPECT_TRUE (
                juce::Rectangle<float> (0, 0, windowWidth, windowHeight).contains (glyph.bounds.reduced (slack)))
                << describe (glyph);
            EXPECT_TRUE (ownBox.expanded (slack).contains (glyph.bounds))
                << describe (glyph) << " outside " << ownBox.toString();

            for (auto& obstacle : obstacles)
                EXPECT_FALSE (overlaps (glyph.bounds, obstacle)) << describe (glyph) << " on " << obstacle.toString();
        }

        for (size_t i = 0; i < ink.size(); ++i)
            for (size_t j = i + 1; j < ink.size(); ++j)
                if (ink[i].text != ink[j].text)
                {
                    EXPECT_FALSE (overlaps (ink[i].bounds, ink[j].bounds))
                        << describe (ink[i]) << " / " << describe (ink[j]);
                }

        // Nothing cut off: every character of each text is drawn.
        for (auto& placed : r.texts)
        {
            juce::String drawn;

            for (int i = placed.firstGlyph; i < placed.firstGlyph + placed.numGlyphs; ++i)
                if (! r.layout.getGlyph (i).isWhitespace())
                    drawn += juce::String::charToString (r.layout.getGlyph (i).getCharacter());

            EXPECT_EQ (drawn, placed.text.removeCharacters (" \t\r\n")) << placed.box.toString();
        }

        // Each text, headlines bold, in the family the screen draws with.
        juce::String drawn;

        for (int i = 0; i < r.layout.getNumGlyphs(); ++i)
            drawn += juce::String::charToString (r.layout.getGlyph (i).getCharacter());

        for (auto style : { juce::Font::plain, juce::Font::bold })
            EXPECT_EQ (GlyphCoverage::findMissing (r.family, drawn, style), juce::String()) << r.family;
    }
}

namespace
{
    // The lines a paragraph takes, counted from where its glyphs sit: one
    // per baseline, the empty line after a closing pair of line breaks too.
    int linesOf (screens::Rendered& r, const MainComponent::PlacedText& text)
    {
        std::set<float> baselines;

        for (int i = text.firstGlyph; i < text.firstGlyph + text.numGlyphs; ++i)
            baselines.insert (r.layout.getGlyph (i).getBaselineY());

        return (int) baselines.size();
    }

    float firstTop (screens::Rendered& r, const MainComponent::PlacedText& text)
    {
        return r.layout.getGlyph (text.firstGlyph).getBounds().getY();
    }
} // namespace

// The boxes follow from the screen's geometry alone: a headline in a 13-pixel
// font at (20, 20), the paragraph after a headline and its empty line
// starting 13 pixels a line further down, the ready screen's versions 5
// pixels under the instruction's last line. Nothing here is measured with
// the call the component lays out with, so a platform whose glyphs answer
// that call differently shows here.
TEST_P (EveryScreen, ParagraphsSitInTheBoxesTheScreenGeometryGives)
{
    const auto language = GetParam();
    const auto& facts = Languages::get (language);

    for (const auto& screen : screens::everyScreenOf (language))
    {
        SCOPED_TRACE (screen.name);
        auto r = screens::renderWithLayout (screen);
        const auto& t = r.texts;
        ASSERT_FALSE (t.empty());

        // Top-justified: each paragraph's first line starts at its box's top.
        for (auto& text : t)
        {
            if (text.numGlyphs > 0)
            {
                EXPECT_NEAR (firstTop (r, text), text.box.getY(), 0.01f) << text.text;
            }
        }

        // Down the screen in the order they were placed.
        for (size_t i = 1; i < t.size(); ++i)
            EXPECT_GE (t[i].box.getY(), t[i - 1].box.getY()) << t[i].text;

        const auto withHeadline = screen.packageValid == 1 && (screen.sequence == 0 || screen.sequence == 3);

        if (withHeadline || screen.sequence == 2)
        {
            EXPECT_EQ (t[0].box, juce::Rectangle<float> (20, 20, windowWidth - 40, windowHeight - 20));
        }

        // A glyph's box is its font's height: 13 here, a little more where a
        // stand-in family is sized up to the named one's em. So the next
        // paragraph starts at the empty line's bottom, less than a line
        // further down than 13 pixels a line gives, and never above it.
        auto expectBelow = [&] (const MainComponent::PlacedText& placed, float x, float lowest, float line)
        {
            EXPECT_EQ (placed.box.getX(), x);
            EXPECT_GE (placed.box.getY(), lowest);
            EXPECT_LT (placed.box.getY(), lowest + line);
            EXPECT_EQ (placed.box.getWidth(), windowWidth - x - (x == 60 ? 0.0f : 20.0f));
            EXPECT_EQ (placed.box.getBottom(), windowHeight);
        };

        if (withHeadline)
        {
            ASSERT_EQ (t.size(), 2u);
            expectBelow (t[1], 40, 20.0f + 13.0f * (float) linesOf (r, t[0]), 13.0f);
            EXPECT_GE (t[1].box.getY(), 46.0f) << "a one-line headline and its empty line end at 46";
        }

        if (screen.sequence == 2 && screen.packageValid == 1)
        {
            ASSERT_EQ (t.size(), 3u);
            const auto instructionY = 20.0f + facts.startOffset;
            EXPECT_EQ (t[1].box.getPosition(), juce::Point<float> (40, instructionY));
            expectBelow (t[2], 60, instructionY + facts.textSize * (float) linesOf (r, t[1]) + 5.0f, facts.textSize);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (AllLanguages, EveryScreen, ::testing::Range (0, screens::numLanguages), testName);
