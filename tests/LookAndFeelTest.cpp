/*
 * Draws progress bars and button bodies into small off-screen images and compares single pixels
 * with the colours expected there. The progress tests share a fixture that ties a bar to its
 * look-and-feel; most call the drawing method directly with a chosen progress and text, while one
 * lets the bar paint itself. Text is found by its near-white pixels, which neither the bar nor the
 * trough can produce. The button tests need no component: they pass sizes and corner radii
 * straight to the background drawing.
 */
#include <gtest/gtest.h>

#include "support/PixelChecks.h"
#include "ui/CustomLookAndFeel.h"

namespace
{
    // The trough must match the background colour the fixture gives the bar, 0xFF080808, as the
    // tests compare it with no tolerance.
    const juce::Colour trough { 8, 8, 8 };
    const juce::Colour barTop { 167, 167, 167 };
    const juce::Colour barMiddle { 100, 100, 100 };
    const juce::Colour barBottom { 108, 108, 108 };

    // The lightest grey of the bar is 167, so a limit of 240 picks out text alone. Softened glyph
    // edges fall below it and are not counted.
    bool isWhite (juce::Colour c) { return c.getRed() >= 240 && c.getGreen() >= 240 && c.getBlue() >= 240; }

    // Returns the smallest rectangle around all near-white pixels. It stays empty if there are
    // none, which the tests read as "no text".
    juce::Rectangle<int> whiteInkBounds (const juce::Image& image)
    {
        juce::Rectangle<int> bounds;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (isWhite (image.getPixelAt (x, y)))
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    }

    //==============================================================================
    class ProgressLookAndFeelTest : public ::testing::Test
    {
    protected:
        ProgressLookAndFeelTest()
        {
            bar.setSize (386, 20);
            bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xFF080808));
            bar.setLookAndFeel (&lookAndFeel);
        }

        // The destructor's body runs before the members are destroyed, so the bar lets go of the
        // look-and-feel while both still exist.
        ~ProgressLookAndFeelTest() override { bar.setLookAndFeel (nullptr); }

        // Skips the component's own painting, so the progress and text drawn are exactly those
        // passed in and the fixture's value plays no part.
        juce::Image draw (double progress, const juce::String& text)
        {
            juce::Image image (juce::Image::ARGB, 386, 20, true);
            juce::Graphics g (image);
            lookAndFeel.drawProgressBar (g, bar, 386, 20, progress, text);
            return image;
        }

        // The bar's rows run from y = 2 to 18; the gradient ends at y = 16.
        static ::testing::AssertionResult onBar (const juce::Image& image, int x, int y)
        {
            return PixelChecks::onVerticalGradient (image, x, y, barTop, barMiddle, barBottom, 2.0f, 16.0f, 2);
        }

        ProgressLookAndFeel lookAndFeel;
        // The bar keeps a reference to this value, so it must be declared before the bar and
        // outlive it.
        double value = 0.5;
        juce::ProgressBar bar { value };
    };
} // namespace

//==============================================================================
TEST_F (ProgressLookAndFeelTest, FillsTheGradientBarOverTheTroughClampedToTheInnerWidth)
{
    struct Case
    {
        double progress;
        int filledWidth;
    };

    // The inner width is 386 less 2 pixels on each side, that is 382. Half of it is 191; 1.2 is
    // held at 382 and -0.1 at 0.
    const Case cases[] = { { 0.5, 191 }, { 1.0, 382 }, { 1.2, 382 }, { 0.0, 0 }, { -0.1, 0 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("progress " + std::to_string (c.progress));
        const auto image = draw (c.progress, {});

        for (int y = 0; y < 20; ++y)
        {
            for (int x = 0; x < 386; ++x)
            {
                // At progress 0.5 the bar fills columns 2 to 192 and rows 2 to 17, and every other
                // pixel must be exactly the trough's colour.
                const auto inBar = x >= 2 && x < 2 + c.filledWidth && y >= 2 && y < 18;
                const auto pass = inBar ? onBar (image, x, y) : PixelChecks::near (image, x, y, trough, 0);

                // Stops at the first wrong pixel, as one bad drawing could otherwise report up to
                // 7720 failures. The remaining cases are skipped too.
                if (! pass)
                {
                    ADD_FAILURE() << pass.message();
                    return;
                }
            }
        }
    }
}

TEST_F (ProgressLookAndFeelTest, ShowsTheTextInWhiteCentredAtFourFifthsOfTheHeight)
{
    // Shows first that the bar alone has no near-white pixels, so any found below belong to the
    // text.
    EXPECT_TRUE (whiteInkBounds (draw (0.5, {})).isEmpty());

    const auto image = draw (0.5, "50%");
    const auto ink = whiteInkBounds (image);

    ASSERT_FALSE (ink.isEmpty());
    // The image is 386 by 20, so its centre is at (193, 10). The margins allow for the uneven
    // shapes of the glyphs.
    EXPECT_NEAR (ink.getCentreX(), 193, 3);
    EXPECT_NEAR (ink.getCentreY(), 10, 2);

    // Digits of a 16-pixel font stand about 11 pixels tall; 12 pixels would give 8.
    EXPECT_GE (ink.getHeight(), 10);
    EXPECT_LE (ink.getHeight(), 14);

    // The text lies over the bar and the trough and leaves the rest alone.
    EXPECT_TRUE (onBar (image, 20, 10));
    // At half progress the bar ends before column 193, so column 300 lies in the trough, clear of
    // the centred text.
    EXPECT_TRUE (PixelChecks::near (image, 300, 10, trough, 0));
}

// No text is set here: the white pixels must come from the percentage that the bar shows by itself
// for its value of 0.5.
TEST_F (ProgressLookAndFeelTest, AProgressBarPaintsItsPercentageThroughIt)
{
    const auto image = bar.createComponentSnapshot (bar.getLocalBounds());

    EXPECT_TRUE (PixelChecks::near (image, 0, 0, trough, 0));
    EXPECT_TRUE (onBar (image, 20, 10));
    EXPECT_TRUE (PixelChecks::near (image, 300, 10, trough, 0));
    EXPECT_FALSE (whiteInkBounds (image).isEmpty());
}

//==============================================================================
TEST (BtnLookAndFeelTest, BodiesNoLargerThanTheOutlineAreNotDrawn)
{
    struct Case
    {
        float width, height;
        bool drawn;
    };

    // A side of exactly 1.0 is still too small, while 1.5 is enough. Width and height are each
    // tried with the other side large, so both limits are covered.
    const Case cases[] = { { 1.0f, 19.0f, false }, { 99.0f, 1.0f, false }, { 0.5f, 0.5f, false },
                           { 0.0f, 19.0f, false }, { 1.5f, 19.0f, true },  { 99.0f, 1.5f, true } };

    BtnLookAndFeel lookAndFeel;

    for (auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));

        juce::Image image (juce::Image::ARGB, 100, 20, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawBackground (g,
                                        0.5f,
                                        0.5f,
                                        c.width,
                                        c.height,
                                        juce::Colour (0xFFEAEAEA),
                                        1.0f,
                                        -1.0f,
                                        false,
                                        false,
                                        false,
                                        false,
                                        false);
        }

        // The image starts fully transparent, so one pixel with any alpha proves that something
        // was drawn, and the search stops there.
        bool anyPixel = false;

        for (int y = 0; y < 20 && ! anyPixel; ++y)
            for (int x = 0; x < 100 && ! anyPixel; ++x)
                anyPixel = image.getPixelAt (x, y).getAlpha() != 0;

        EXPECT_EQ (anyPixel, c.drawn);
    }
}

TEST (BtnLookAndFeelTest, AGivenCornerSizeReplacesTheAutomaticOne)
{
    BtnLookAndFeel lookAndFeel;
    const juce::Colour outline { 137, 137, 137 };

    // Starting at 0.5 with a size of 99 by 19, the edges run through the centres of the outermost
    // pixels, so a one-pixel outline fills columns 0 and 99 and rows 0 and 19.
    const auto draw = [&] (float cornerSize)
    {
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        juce::Graphics g (image);
        lookAndFeel.drawBackground (g,
                                    0.5f,
                                    0.5f,
                                    99.0f,
                                    19.0f,
                                    juce::Colour (0xFFEAEAEA),
                                    1.0f,
                                    cornerSize,
                                    false,
                                    false,
                                    false,
                                    false,
                                    false);
        return image;
    };

    // With a radius of 0 the outline reaches into the very corners of the image.
    const auto square = draw (0.0f);
    EXPECT_TRUE (PixelChecks::near (square, 0, 0, outline, 2, 240));
    EXPECT_TRUE (PixelChecks::near (square, 99, 19, outline, 2, 240));

    // Corners of radius 4 are cut less deep than the automatic 9.5.
    const auto small = draw (4.0f);
    // A negative size asks for the automatic radius, here half the height of 19.
    const auto automatic = draw (-1.0f);
    EXPECT_TRUE (PixelChecks::transparent (small, 0, 0));
    // With radius 4 the curve ends at 4.5, the centre of row 4, so the outline is back in column 0
    // there. With radius 9.5 the edge on that row is still about two pixels further in, which
    // leaves column 0 empty.
    EXPECT_TRUE (PixelChecks::near (small, 0, 4, outline, 6, 200));
    EXPECT_TRUE (PixelChecks::transparent (automatic, 0, 4));
}
