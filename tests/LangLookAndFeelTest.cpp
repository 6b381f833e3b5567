// The language list's items: each name in its own language's family, the
// global fallback font put back after every item, and the item styling.

#include <gtest/gtest.h>

#include "resources/Loader.h"
#include "support/PixelChecks.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/FontResolver.h"

namespace
{
    constexpr int itemWidth = 200;
    constexpr int itemHeight = 24;
    // In whole numbers 24 * 5 / 4 is 30, so columns 0 to 29 are the tick's border and the text
    // belongs from column 30 on.
    constexpr int leftBorder = (itemHeight * 5) / 4;
    constexpr uint32_t japanese = 11;

    // A software renderer that notes, for every glyph it draws, the family
    // that really draws it and the global fallback font at that moment.
    class RecordingRenderer final : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

        // Takes its notes before passing the glyph on to the base class, which still draws it, so
        // one drawing yields both the records and the pixels.
        void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
        {
            // Asks the typeface in use for its name, not the font for the name it was given, so a
            // substituted family shows up.
            families.addIfNotAlreadyThere (getFont().getTypefacePtr()->getName());
            fallbacks.addIfNotAlreadyThere (juce::Font::getFallbackFontName());
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
        }

        // Each name is kept once, in order of first use. An item drawn wholly in one family
        // therefore leaves a list of exactly one entry, which is what the tests compare with.
        juce::StringArray families, fallbacks;
    };

    // The tests fill this by position: text, separator, active, highlighted, ticked. A new field
    // in the middle would silently shift the flags in those lists.
    struct Item
    {
        juce::String text;
        bool separator = false, active = true, highlighted = false, ticked = false;
    };

    struct Drawn
    {
        juce::Image image;
        juce::StringArray families, fallbacks; // seen while glyphs were drawn
    };

    // Per channel, how far the pixel is from white.
    int darkness (juce::Colour c, int channel)
    {
        // Alpha is ignored, so the figure means something only on an opaque image. White gives 0
        // and black gives 255 in each channel.
        const int values[] = { c.getRed(), c.getGreen(), c.getBlue() };
        return 255 - values[channel];
    }

    //==============================================================================
    // Japanese selected, as the language screen leaves it: the screen's own
    // family is the global fallback.
    class LangLookAndFeelTest : public ::testing::Test
    {
    protected:
        // The order counts: the loader must exist before its locale is set or a family is
        // resolved, and the family must be known before it becomes the fallback.
        LangLookAndFeelTest()
        {
            TxtLoader::createInstance();
            TxtLoader::getInstance()->setLocale (japanese);
            screenFamily = resolvedFamily (japanese);
            juce::Font::setFallbackFontName (screenFamily);
        }

        // The fallback name is global to the process, so leaving it changed would leak into tests
        // that run later.
        ~LangLookAndFeelTest() override
        {
            juce::Font::setFallbackFontName (savedFallback);
            TxtLoader::releaseInstance();
        }

        // Goes through the loader's singleton, so it can be called only between the fixture's
        // creation and release of that instance.
        static juce::String resolvedFamily (uint32_t language)
        {
            return FontResolver::resolve (TxtLoader::getInstance()->getFont (language), (int) language);
        }

        // Paints one item over the given background and returns the pixels with the renderer's
        // notes. Image objects share their pixel data when copied, so what the renderer draws
        // appears in drawn.image.
        Drawn draw (const Item& item, juce::Colour background = juce::Colours::white)
        {
            Drawn drawn { juce::Image (juce::Image::ARGB, itemWidth, itemHeight, true), {}, {} };
            drawn.image.clear (drawn.image.getBounds(), background);

            RecordingRenderer renderer (drawn.image);

            {
                // The inner block ends the Graphics object before the renderer's lists are read.
                juce::Graphics g (renderer);
                lookAndFeel.drawPopupMenuItem (g,
                                               { 0, 0, itemWidth, itemHeight },
                                               item.separator,
                                               item.active,
                                               item.highlighted,
                                               item.ticked,
                                               false,
                                               item.text,
                                               {},
                                               nullptr,
                                               nullptr);
            }

            drawn.families = renderer.families;
            drawn.fallbacks = renderer.fallbacks;
            return drawn;
        }

        // Member initialisers run before the constructor's body, so this catches the fallback as
        // it was before the fixture replaces it.
        const juce::String savedFallback { juce::Font::getFallbackFontName() };
        juce::String screenFamily;
        LangLookAndFeel lookAndFeel;
    };
} // namespace

//==============================================================================
TEST_F (LangLookAndFeelTest, EachLanguageNameIsDrawnInItsOwnFamilyAndTheFallbackComesBack)
{
    auto* txt = TxtLoader::getInstance();

    struct Case
    {
        juce::String text;
        juce::String family;
    };
    std::vector<Case> cases;

    // Each language's name is expected in the family resolved for that same language, whichever
    // language is selected.
    for (uint32_t i = 0; i < 12; ++i)
        cases.push_back ({ txt->getLang (i), resolvedFamily (i) });

    // Names match ignoring case; a text that names no language keeps the
    // fallback and the list's own font.
    const auto listFamily = lookAndFeel.getPopupMenuFont().getTypefacePtr()->getName();
    cases.push_back ({ txt->getLang (0).toUpperCase(), resolvedFamily (0) });
    cases.push_back ({ "Klingon", listFamily });

    // Were the two families equal, a fallback that is switched and one that is left alone would
    // look the same, and the first case would prove nothing.
    ASSERT_NE (resolvedFamily (0), screenFamily);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto matches = c.text != "Klingon";
        // The tick goes to the item whose text is exactly the Japanese name, as that is the
        // selected language.
        const auto drawn = draw ({ c.text, false, true, false, c.text == txt->getLang (japanese) });

        // Comparing with a one-entry list fails if even a single glyph came from another family,
        // and also if no glyph was drawn.
        EXPECT_EQ (drawn.families, juce::StringArray (c.family));
        EXPECT_EQ (drawn.fallbacks, juce::StringArray (matches ? c.family : screenFamily));
        // Checked after every item, since a fallback left behind by one would change how the next
        // is drawn.
        EXPECT_EQ (juce::Font::getFallbackFontName(), screenFamily);
    }
}

// Draws the same item twice with only the tick flag changed, so a difference between the images
// can come from nothing else.
TEST_F (LangLookAndFeelTest, TheTickedItemCarriesATickInTheLeftBorderAndItsTextStaysPut)
{
    const auto name = TxtLoader::getInstance()->getLang (japanese);
    const auto ticked = draw ({ name, false, true, false, true });
    const auto plain = draw ({ name, false, true, false, false });

    int tickInk = 0, plainInk = 0;

    for (int y = 0; y < itemHeight; ++y)
    {
        for (int x = 0; x < itemWidth; ++x)
        {
            const auto inked = [&] (const juce::Image& image)
            { return image.getPixelAt (x, y) != juce::Colours::white; };

            // Inside the border the inked pixels are counted; from column 30 on the two images
            // must match exactly, and the first mismatch ends the test.
            if (x < leftBorder)
            {
                tickInk += inked (ticked.image) ? 1 : 0;
                plainInk += inked (plain.image) ? 1 : 0;
            }
            else if (ticked.image.getPixelAt (x, y) != plain.image.getPixelAt (x, y))
            {
                FAIL() << "the text differs at (" << x << ", " << y << ")";
            }
        }
    }

    // Asking for more than 20 pixels keeps a few stray ones from passing as a tick.
    EXPECT_GT (tickInk, 20);
    EXPECT_EQ (plainInk, 0);
}

// Red and yellow are set to tell the two colours apart: the background colour must be ignored,
// while the text colour must be used.
TEST_F (LangLookAndFeelTest, TheHighlightedItemLiesOnDarkBlueWhateverTheHighlightColour)
{
    const juce::Colour navy (0xFF000040);
    lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::red);
    lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::yellow);

    // The transparent background lets the margin check tell untouched pixels from painted ones.
    const auto drawn =
        draw ({ TxtLoader::getInstance()->getLang (0), false, true, true, true }, juce::Colours::transparentBlack);
    const auto& image = drawn.image;

    // A one-pixel margin is left alone.
    for (int x = 0; x < itemWidth; ++x)
        for (int y : { 0, itemHeight - 1 })
            ASSERT_TRUE (PixelChecks::transparent (image, x, y));

    for (int y = 0; y < itemHeight; ++y)
        for (int x : { 0, itemWidth - 1 })
            ASSERT_TRUE (PixelChecks::transparent (image, x, y));

    // Inside, every pixel is the navy fill or the yellow text (and tick)
    // blended onto it: never any red.
    int yellowPixels = 0;

    for (int y = 1; y < itemHeight - 1; ++y)
    {
        for (int x = 1; x < itemWidth - 1; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Navy has no red and yellow has full red, so the red channel alone tells how much
            // yellow was blended in. A red of 128 gives a share of about 0.5, and the expected
            // pixel is then about (128, 128, 32).
            const auto share = c.getRed() / 255.0f;
            const auto expected = navy.interpolatedWith (juce::Colours::yellow, share);

            ASSERT_TRUE (PixelChecks::near (image, x, y, expected, 3)) << "not navy nor yellow on navy";
            // Counts nearly pure yellow pixels, so that a plain navy fill without text cannot
            // pass.
            yellowPixels += c.getRed() > 230 ? 1 : 0;
        }
    }

    // With a tolerance of 0 the innermost corners must be pure navy, which shows that the fill has
    // square corners.
    EXPECT_TRUE (PixelChecks::near (image, 1, 1, navy, 0));
    EXPECT_TRUE (PixelChecks::near (image, itemWidth - 2, itemHeight - 2, navy, 0));
    EXPECT_GT (yellowPixels, 20);
}

// Both images lie on opaque white, where drawing at 30 percent opacity leaves 30 percent of the
// full darkness.
TEST_F (LangLookAndFeelTest, AnInactiveItemIsDrawnAtThirtyPercentOpacity)
{
    const auto name = TxtLoader::getInstance()->getLang (0);
    const auto active = draw ({ name, false, true, false, true });
    const auto inactive = draw ({ name, false, false, false, true });

    int inked = 0;

    for (int y = 0; y < itemHeight; ++y)
    {
        for (int x = 0; x < itemWidth; ++x)
        {
            for (int channel = 0; channel < 3; ++channel)
            {
                const auto full = darkness (active.image.getPixelAt (x, y), channel);
                const auto faint = darkness (inactive.image.getPixelAt (x, y), channel);

                // For a black pixel full is 255, so faint must lie within 1.5 of 76.5. The margin
                // allows for rounding in the blend; bare white gives 0 on both sides.
                ASSERT_NEAR (faint, 0.3 * full, 1.5) << "at (" << x << ", " << y << ")";
                // Counted on one channel so that each pixel adds at most 1. Two blank images would
                // satisfy the comparison, and this count rules them out.
                inked += (channel == 0 && full > 200) ? 1 : 0;
            }
        }
    }

    EXPECT_GT (inked, 20);
}

// All the other flags are on, and a text and a shortcut are given, to show that the separator flag
// overrides them.
TEST_F (LangLookAndFeelTest, ASeparatorIsTwoLinesAcrossTheMiddleAndNothingElse)
{
    // An odd height puts each line on a whole pixel row.
    constexpr int height = 21;
    const juce::Colour grey (0xFF808080);

    juce::Image image (juce::Image::ARGB, itemWidth, height, true);
    image.clear (image.getBounds(), grey);
    RecordingRenderer renderer (image);

    {
        juce::Graphics g (renderer);
        lookAndFeel.drawPopupMenuItem (g,
                                       { 0, 0, itemWidth, height },
                                       true,
                                       true,
                                       true,
                                       true,
                                       true,
                                       TxtLoader::getInstance()->getLang (0),
                                       "Ctrl+X",
                                       nullptr,
                                       nullptr);
    }

    // An empty list means no glyph reached the renderer, so neither the text nor the shortcut was
    // drawn.
    EXPECT_TRUE (renderer.families.isEmpty());
    EXPECT_EQ (juce::Font::getFallbackFontName(), screenFamily);

    // An alpha of 0x33 is 20 percent and 0x66 is 40 percent. Over a grey of 128 the black gives
    // about 102 and the white about 179.
    const auto dark = grey.overlaidWith (juce::Colour (0x33000000));
    const auto light = grey.overlaidWith (juce::Colour (0x66FFFFFF));

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < itemWidth; ++x)
        {
            // The lines cover columns 6 to 193, the dark one on row 10 and the light one just
            // below it. Everywhere else the grey must be unchanged.
            const auto onLine = x >= 6 && x < itemWidth - 6;
            const auto expected = onLine && y == 10 ? dark : onLine && y == 11 ? light : grey;

            // The line ends are partly covered pixels.
            if (x == 5 || x == itemWidth - 6)
                continue;

            ASSERT_TRUE (PixelChecks::near (image, x, y, expected, 2));
        }
    }
}

// Goes through all 144 pairs of selected language and item, so every family is tried both as the
// fallback and as the item's own.
TEST_F (LangLookAndFeelTest, TheListOpenedInEachLanguageDrawsEveryNameInItsOwnFamilyAndTicksTheChosenOne)
{
    auto* txt = TxtLoader::getInstance();

    for (uint32_t chosen = 0; chosen < 12; ++chosen)
    {
        // The screen of the chosen language left its family as the fallback.
        txt->setLocale (chosen);
        const auto chosenFamily = resolvedFamily (chosen);
        // This replaces the fallback set by the fixture, whose destructor still puts the first one
        // back after the last round.
        juce::Font::setFallbackFontName (chosenFamily);

        for (uint32_t item = 0; item < 12; ++item)
        {
            SCOPED_TRACE ("list in " + std::to_string (chosen) + ", item " + std::to_string (item));
            const auto drawn = draw ({ txt->getLang (item), false, true, false, item == chosen });

            EXPECT_EQ (drawn.families, juce::StringArray (resolvedFamily (item)));
            EXPECT_EQ (juce::Font::getFallbackFontName(), chosenFamily);

            int tickInk = 0, textInk = 0;

            // One pass sorts the inked pixels by column: those left of column 30 count as tick,
            // the others as text.
            for (int y = 0; y < itemHeight; ++y)
                for (int x = 0; x < itemWidth; ++x)
                    if (drawn.image.getPixelAt (x, y) != juce::Colours::white)
                        ++(x < leftBorder ? tickInk : textInk);

            // Comparing two truth values checks both ways: the chosen item must have more than 20
            // inked pixels in the border, and the others must not.
            EXPECT_EQ (tickInk > 20, item == chosen);
            EXPECT_GT (textInk, 20);
        }
    }
}
