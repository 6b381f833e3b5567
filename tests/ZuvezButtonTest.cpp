/*
 * Renders the button into images, with no window, and compares pixels with calculated gradients,
 * outline colours and a caption drawn by the test itself. The fixture resolves the font and gives
 * a 100 by 20 button known colours. A test changes that button and then calls render(), so a
 * setter must come before the snapshot it is meant to affect. Tests of the body clear the caption
 * first, because its text would cover the sampled column. The repaint test takes no image and
 * counts the redraws that the setters ask for.
 */
#include <gtest/gtest.h>

#include "support/PixelChecks.h"
#include "ui/FontResolver.h"
#include "ui/ZuvezButton.h"

namespace
{
    const juce::Colour backgroundColour { 0xFFEAEAEA };
    // Both greys follow from the background by Colour::darker, which divides a channel by 1 +
    // amount and cuts the fraction: 0xEA is 234, so 234 / 1.2 gives 195 for the middle and 234 /
    // 1.7 gives 137 for the outline. A new background colour needs new values here.
    const juce::Colour bodyMiddle { 195, 195, 195 };
    const juce::Colour outlineGrey { 137, 137, 137 };

    // Counts the repaints a component asks for (without a window to ask).
    struct RepaintCounter final : public juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        // JUCE calls this for a repaint of the whole component and invalidate() for a part of it,
        // so both have to count. Returning true lets the request go on to the parent as usual.
        bool invalidateAll() override
        {
            ++count;
            return true;
        }
        bool invalidate (const juce::Rectangle<int>&) override
        {
            ++count;
            return true;
        }
        void releaseResources() override {}

        int count = 0;
    };

    class ZuvezButtonTest : public ::testing::Test
    {
    protected:
        // The font check is an EXPECT because gtest's fatal ASSERT macros return from the
        // function, which a constructor does not allow.
        ZuvezButtonTest()
        {
            // The English table's font, shown to JUCE as the tool's screens do.
            EXPECT_EQ (FontResolver::resolve ("Arial", 0), "Liberation Sans");
            button.setSize (100, 20);
            // Both colour ids get the same grey, so a test that wants to see the toggled colour
            // has to set the second one itself.
            button.setColour (0x1000100, backgroundColour);
            button.setColour (0x1000101, backgroundColour);
        }

        // The snapshot paints at once, so no message loop has to run between a setter and the
        // picture.
        juce::Image render() { return button.createComponentSnapshot (button.getLocalBounds()); }

        // The body's rows along x = 50 follow a three-stop gradient that runs
        // from y = 0.5 to y = 19.5, inside a one-pixel outline.
        void expectBodyAt50 (const juce::Image& image,
                             juce::Colour top,
                             juce::Colour middle,
                             juce::Colour bottom,
                             juce::Colour outline)
        {
            // Rows 0 and 19 are the outline and would fail the gradient check, so only the 18 rows
            // between them are compared with it.
            for (int y = 1; y <= 18; ++y)
                EXPECT_TRUE (PixelChecks::onVerticalGradient (image, 50, y, top, middle, bottom, 0.5f, 19.5f, 2));

            EXPECT_TRUE (PixelChecks::near (image, 50, 0, outline, 1));
            EXPECT_TRUE (PixelChecks::near (image, 50, 19, outline, 1));
        }

        ZuvezButton button { "OK" };
    };
} // namespace

//==============================================================================
TEST_F (ZuvezButtonTest, BodyShadesWhiteToGreyToWhiteInAGreyOutlineWithRoundEnds)
{
    // The caption starts as the button's name and would lie across column 50.
    button.setButtonText ({});
    const auto image = render();

    expectBodyAt50 (image, juce::Colours::white, bodyMiddle, juce::Colours::white, outlineGrey);

    // Row 10 lies beside the gradient's halfway point, (0.5 + 19.5) / 2 = 10, so it is close to
    // the middle colour but need not equal it. The outline at columns 0 and 99 is curved and
    // blended at its edge, hence the wider tolerance there than on the straight rows.
    EXPECT_TRUE (PixelChecks::near (image, 50, 10, bodyMiddle, 5));
    EXPECT_TRUE (PixelChecks::near (image, 0, 10, outlineGrey, 6, 200));
    EXPECT_TRUE (PixelChecks::near (image, 99, 10, outlineGrey, 6, 200));

    // Semicircular ends leave the corners empty.
    for (auto [x, y] : { std::pair { 0, 0 }, { 1, 1 }, { 99, 0 }, { 98, 1 }, { 0, 19 }, { 99, 19 } })
        EXPECT_TRUE (PixelChecks::transparent (image, x, y));
}

TEST_F (ZuvezButtonTest, PressedBodyIsBlueAndHoverChangesNothing)
{
    button.setButtonText ({});
    const auto normal = render();

    // Hover must give the very same picture, so it is compared with the normal image and not with
    // colours that have a tolerance.
    button.setState (juce::Button::buttonOver);
    EXPECT_TRUE (PixelChecks::same (render(), normal));

    button.setState (juce::Button::buttonDown);
    // While pressed, all three stops of the gradient are replaced, not just the middle one, and
    // the outline keeps the grey derived from the background.
    expectBodyAt50 (
        render(), juce::Colour (185, 200, 240), juce::Colour (82, 156, 231), juce::Colour (140, 222, 253), outlineGrey);
}

TEST_F (ZuvezButtonTest, ToggledOnButtonUsesTheOnColour)
{
    button.setButtonText ({});
    // The expected values come from this colour by the same division: 128 / 1.2 = 106 and 255 /
    // 1.2 = 212 for the middle, 128 / 1.7 = 75 and 255 / 1.7 = 150 for the outline. The white ends
    // do not depend on it.
    button.setColour (0x1000101, juce::Colour (0xFF8080FF));
    button.setToggleState (true, juce::dontSendNotification);

    // (128, 128, 255) made darker by 0.2 in the middle, by 0.7 for the outline.
    expectBodyAt50 (
        render(), juce::Colours::white, juce::Colour (106, 106, 212), juce::Colours::white, juce::Colour (75, 75, 150));
}

TEST_F (ZuvezButtonTest, NewButtonIsCaptionedWithItsNameOnBlack)
{
    // A button of its own is needed, because the fixture's has already been given colours.
    ZuvezButton fresh ("Cancel");
    fresh.setSize (100, 20);

    EXPECT_EQ (fresh.getButtonText(), "Cancel");
    EXPECT_EQ (fresh.getFontName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (fresh.getStyle(), 0);

    fresh.setButtonText ({});
    const auto image = fresh.createComponentSnapshot (fresh.getLocalBounds());
    // No colour was set on this button, so the outline and the middle are expected in black, while
    // the gradient still starts and ends in white.
    EXPECT_TRUE (PixelChecks::near (image, 50, 0, juce::Colours::black, 1));
    EXPECT_TRUE (PixelChecks::onVerticalGradient (
        image, 50, 10, juce::Colours::white, juce::Colours::black, juce::Colours::white, 0.5f, 19.5f, 2));
}

TEST_F (ZuvezButtonTest, ConnectedSidesRunSquareToTheEdge)
{
    // A corner is square as soon as one of the two sides that meet in it is connected. Left alone
    // squares both left corners, and left with right squares all four.
    struct Case
    {
        int edges;
        bool topLeft, topRight, bottomLeft, bottomRight;
    };

    const Case cases[] = {
        { 0, false, false, false, false },
        { juce::Button::ConnectedOnLeft, true, false, true, false },
        { juce::Button::ConnectedOnRight, false, true, false, true },
        { juce::Button::ConnectedOnTop, true, true, false, false },
        { juce::Button::ConnectedOnBottom, false, false, true, true },
        { juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, true, true, true, true },
    };

    button.setButtonText ({});

    for (auto& c : cases)
    {
        SCOPED_TRACE ("edges " + std::to_string (c.edges));
        // The flags replace those of the case before, so the cases do not add up and their order
        // does not matter.
        button.setConnectedEdges (c.edges);
        const auto image = render();

        for (auto [x, y, square] : { std::tuple { 0, 0, c.topLeft },
                                     { 99, 0, c.topRight },
                                     { 0, 19, c.bottomLeft },
                                     { 99, 19, c.bottomRight } })
        {
            // A square corner is filled by the outline, while a round one leaves its pixel empty.
            // Looking at the corner pixel alone therefore tells the two shapes apart.
            if (square)
                EXPECT_TRUE (PixelChecks::near (image, x, y, outlineGrey, 4, 200)) << x << ", " << y;
            else
                EXPECT_TRUE (PixelChecks::transparent (image, x, y));
        }
    }
}

//==============================================================================
TEST_F (ZuvezButtonTest, CaptionIsDrawnInItsFontStyleAndDarkColourWithinTheInsetBox)
{
    struct Case
    {
        int height;
        int style;
        int justification;
        // A height of 20 gives 20 * 0.8 = 16, which is cut to 13; a height of 12 gives 9.6 and
        // stays below the limit. The justification values are JUCE flags: 36 is centred both ways,
        // 33 is left and vertically centred.
        float expectedFontHeight;
    };

    // The caption's height is 0.8 of the button's, at most 13.
    const Case cases[] = {
        { 20, juce::Font::bold, 36, 13.0f },
        { 20, juce::Font::plain, 36, 13.0f },
        { 12, juce::Font::bold, 36, 9.6f },
        { 20, juce::Font::bold, 33, 13.0f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE ("height " + std::to_string (c.height) + ", style " + std::to_string (c.style) + ", justification "
                      + std::to_string (c.justification));

        auto style = c.style;
        button.setSize (100, c.height);
        button.setFont ("Liberation Sans");
        button.setStyle (style);
        button.setZuvez (juce::Justification (c.justification));

        // The blank picture is taken after size, font, style and justification are set, so it
        // differs from the captioned one by the text alone and can serve as the ground for the
        // expected drawing.
        button.setButtonText ({});
        auto expected = render();
        button.setButtonText ("Start");
        const auto actual = render();

        {
            // The braces end the Graphics object before the images are compared, so its drawing is
            // finished by then.
            juce::Graphics g (expected);
            g.setColour (juce::Colour (0xFF101010));
            g.setFont (juce::Font ("Liberation Sans", c.expectedFontHeight, c.style));
            // The box is inset by 4 pixels on each side. Text that is too wide may be squeezed to
            // 0.7 of its width, on one line.
            g.drawFittedText (
                "Start", juce::Rectangle<int> (4, 4, 92, c.height - 8), juce::Justification (c.justification), 1, 0.7f);
        }

        EXPECT_TRUE (PixelChecks::same (actual, expected));

        // Fully covered caption pixels carry the caption colour itself.
        int darkest = 255;

        for (int y = 4; y < c.height - 4; ++y)
            for (int x = 4; x < 96; ++x)
                darkest = juce::jmin (darkest, (int) actual.getPixelAt (x, y).getRed());

        EXPECT_EQ (darkest, 0x10);
    }
}

TEST_F (ZuvezButtonTest, BoldCaptionIsHeavierThanPlain)
{
    // Ink is the sum of how much darker the caption makes each pixel: a white pixel covered
    // completely adds 255 - 16 = 239. Each call sets its own style and takes its own blank
    // picture, so the order of the calls does not matter.
    const auto inkOf = [this] (int style)
    {
        button.setStyle (style);
        button.setButtonText ({});
        const auto blank = render();
        button.setButtonText ("Start");
        const auto captioned = render();

        int ink = 0;

        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 100; ++x)
                ink += blank.getPixelAt (x, y).getRed() - captioned.getPixelAt (x, y).getRed();

        return ink;
    };

    button.setFont ("Liberation Sans");
    // Bold needs more than 1.2 times the ink of plain. Multiplying before dividing keeps the
    // integer result exact enough: 1000 becomes 1200.
    EXPECT_GT (inkOf (juce::Font::bold), inkOf (juce::Font::plain) * 6 / 5);
}

//==============================================================================
TEST_F (ZuvezButtonTest, CaptionChangesAndRepeatsAreRepaintedButFontChangesAreNot)
{
    // The button takes ownership of the counter, so it is not deleted here and may be used only
    // while the button holds it.
    auto* counter = new RepaintCounter();
    button.setCachedComponentImage (counter);
    // JUCE drops repaint requests of an invisible component, so nothing would be counted without
    // this.
    button.setVisible (true);

    button.setButtonText ("OK");
    EXPECT_EQ (button.getButtonText(), "OK");
    EXPECT_GE (counter->count, 1) << "an unchanged caption is drawn again";

    counter->count = 0;
    button.setButtonText ("Start");
    EXPECT_EQ (button.getButtonText(), "Start");
    EXPECT_GE (counter->count, 1);

    // Starting again from zero separates these three setters from the caption changes before them.
    counter->count = 0;
    int bold = juce::Font::bold;
    button.setFont ("Liberation Sans");
    button.setStyle (bold);
    button.setZuvez (juce::Justification::centredLeft);
    // A new font, style or justification therefore shows only at the next repaint, for example
    // when a caption is set after it.
    EXPECT_EQ (counter->count, 0);
    EXPECT_EQ (button.getFontName(), "Liberation Sans");
    EXPECT_EQ (button.getStyle(), bold);
}
