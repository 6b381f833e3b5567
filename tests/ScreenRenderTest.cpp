#include "resources/ImageDecoder.h"
#include "support/Screens.h"
#include "support/RunsOn.h"
#include <algorithm>
#include <gtest/gtest.h>

namespace
{
    const char* const linuxPicturesOnly =
        "compares with pictures drawn by the Linux build (FreeType text); the Windows screens are compared as contact sheets (docs/screens/windows)";

    juce::File referenceFile (const screens::Screen& screen)
    {
        return juce::File (KVX_TEST_REFERENCE_DIR).getChildFile (juce::String (screen.name) + ".png");
    }

    // Font hinting and anti-aliasing may differ a little between machines;
    // anything more is a change of the picture.
    ::testing::AssertionResult sameUpToHinting (const juce::Image& image, const juce::Image& reference)
    {
        if (image.getBounds() != reference.getBounds())
            return ::testing::AssertionFailure()
                   << "size " << image.getBounds().toString() << " instead of " << reference.getBounds().toString();

        constexpr int tolerance = 48;
        int beyond = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);

                if (std::abs (a.getRed() - b.getRed()) > tolerance || std::abs (a.getGreen() - b.getGreen()) > tolerance
                    || std::abs (a.getBlue() - b.getBlue()) > tolerance)
                    ++beyond;
            }

        if (beyond <= image.getWidth() * image.getHeight() / 500)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << beyond << " pixels differ";
    }

    bool showsIcon (const screens::Screen& s)
    {
        return s.sequence != 0 && (s.packageValid == 0 || s.sequence == 1 || s.sequence == 5);
    }
} // namespace

class ScreenRender : public ::testing::TestWithParam<screens::Screen>
{
protected:
    void SetUp() override { setenv ("LANGUAGE", "en", 1); }
};

TEST_P (ScreenRender, MatchesItsReferenceImage)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxPicturesOnly;

    const auto& screen = GetParam();
    const auto reference = juce::ImageFileFormat::loadFrom (referenceFile (screen));

    ASSERT_TRUE (reference.isValid()) << "missing reference " << referenceFile (screen).getFullPathName();
    EXPECT_TRUE (sameUpToHinting (screens::render (screen), reference)) << screen.name;
}

TEST_P (ScreenRender, WarningIconExactlyWhereItBelongs)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxPicturesOnly;

    const auto& screen = GetParam();
    const auto image = screens::render (screen);

    int inside = 0, outside = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (screens::isWarningYellow (image.getPixelAt (x, y)))
                ++(screens::iconArea.contains (x, y) ? inside : outside);

    EXPECT_EQ (outside, 0) << screen.name;

    if (showsIcon (screen))
    {
        // The sign fills its 64 x 64 place: yellow beside the exclamation
        // mark, black on it, background at the corners, its base at the bottom.
        EXPECT_GT (inside, 64 * 64 / 5) << screen.name;
        EXPECT_TRUE (screens::isWarningYellow (image.getPixelAt (41, 62))) << screen.name;
        EXPECT_EQ (image.getPixelAt (52, 66), juce::Colour (0, 0, 0)) << screen.name;
        EXPECT_EQ (image.getPixelAt (21, 16), juce::Colour (234, 234, 234)) << screen.name;
        EXPECT_EQ (image.getPixelAt (82, 16), juce::Colour (234, 234, 234)) << screen.name;
        EXPECT_NE (image.getPixelAt (52, 76), juce::Colour (234, 234, 234)) << screen.name;
    }
    else
    {
        EXPECT_EQ (inside, 0) << screen.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Screens,
                          ScreenRender,
                          ::testing::ValuesIn (screens::all()),
                          [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// The contact sheets in docs/screens are what the screens look like now.
class ContactSheet : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override { setenv ("LANGUAGE", "en", 1); }
};

// Each platform's sheets are its own (KVX_CONTACT_SHEETS): its fonts draw
// the text. They are read with the tool's own decoder, which each platform has.
TEST_P (ContactSheet, MatchesTheCommittedSheet)
{
    const auto code = screens::languageCode (GetParam());
    const auto folder = juce::File (KVX_SOURCE_DIR).getChildFile (KVX_CONTACT_SHEETS);
    const auto file = folder.getChildFile (code + ".png");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes)) << "missing " << file.getFullPathName();
    // The decoder caches by the data's address: a sheet read earlier from a
    // block since freed must not answer for this one.
    juce::ImageCache::releaseUnusedImages();
    const auto committed = ImageDecoder::decode (bytes.getData(), bytes.getSize());

    ASSERT_TRUE (committed.isValid()) << "cannot decode " << file.getFullPathName();
    EXPECT_TRUE (sameUpToHinting (screens::contactSheet (GetParam()), committed))
        << code << ": run render-screens --sheets " << KVX_CONTACT_SHEETS;
}

INSTANTIATE_TEST_SUITE_P (
    AllLanguages,
    ContactSheet,
    ::testing::Range (0, screens::numLanguages),
    [] (const auto& param)
    { return juce::String (screens::languageCode (param.param)).replaceCharacter ('-', '_').toStdString(); });

//==============================================================================
// The Windows sheets lay the screens out as the Linux sheets do: other fonts,
// the same places. Each sheet is read from its file, so neither build's own
// layout code takes part: a paragraph that one platform draws elsewhere shows
// as ink in rows or columns where the other has none.
namespace
{
    juce::Image readSheet (const juce::String& folder, const std::string& code)
    {
        juce::MemoryBlock bytes;
        juce::File (KVX_SOURCE_DIR).getChildFile (folder).getChildFile (code + ".png").loadFileAsData (bytes);
        juce::ImageCache::releaseUnusedImages();
        return ImageDecoder::decode (bytes.getData(), bytes.getSize());
    }

    // The lines of text in one screen of a sheet, as bands of rows with dark
    // ink outside the controls (the selector or bar, the buttons, each with
    // room for a focus ring) and the warning sign where it is drawn; each
    // with the leftmost column its ink reaches. Bands under four rows are a
    // glyph's tail, not a line.
    struct Band
    {
        int top, bottom, left;
    };

    constexpr int sheetCellWidth = 426, sheetCellHeight = 176;

    // One screen's lines, its top left corner at (ox, oy) of the picture.
    std::vector<Band> linesOfText (const juce::Image& sheet, int ox, int oy)
    {
        constexpr int width = sheetCellWidth, height = sheetCellHeight;
        const auto iconShown = screens::isWarningYellow (sheet.getPixelAt (ox + 41, oy + 62));
        std::vector<juce::Rectangle<int>> controls { juce::Rectangle<int> (20, 78, 386, 20).expanded (4),
                                                     juce::Rectangle<int> (0, height - 44, width, 44) };

        if (iconShown)
            controls.push_back (screens::iconArea.expanded (2));

        std::vector<Band> bands;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                if (std::any_of (controls.begin(), controls.end(), [&] (auto& r) { return r.contains (x, y); }))
                    continue;

                if (sheet.getPixelAt (ox + x, oy + y).getPerceivedBrightness() < 0.5f)
                {
                    if (! bands.empty() && bands.back().bottom == y - 1)
                        bands.back() = { bands.back().top, y, std::min (bands.back().left, x) };
                    else
                        bands.push_back ({ y, y, x });

                    break;
                }
            }

        bands.erase (std::remove_if (bands.begin(), bands.end(), [] (auto& b) { return b.bottom - b.top < 3; }),
                     bands.end());
        return bands;
    }

    // Each line of a has a line of b starting within `reach` rows (or
    // running through its top), and starting at nearly the same x (a
    // letter's side bearing apart). Across the platforms the reach is 7: the
    // Linux stand-ins for the Chinese, Japanese and Korean fonts ink more of
    // the same em. A paragraph placed a line (13 rows) off is never that near.
    ::testing::AssertionResult sameLines (const std::vector<Band>& a, const std::vector<Band>& b, int reach = 4)
    {
        constexpr int sideBearing = 6;

        for (auto& line : a)
        {
            int left = -1;

            for (auto& other : b)
                if (std::abs (other.top - line.top) <= reach || (other.top <= line.top && other.bottom >= line.top))
                    left = left < 0 ? other.left : std::min (left, other.left);

            if (left < 0)
                return ::testing::AssertionFailure()
                       << "a line at rows " << line.top << "-" << line.bottom << " and none near it on the other";

            if (std::abs (left - line.left) > sideBearing)
                return ::testing::AssertionFailure()
                       << "the line at row " << line.top << " starts at x " << line.left << ", the other's at " << left;
        }

        return ::testing::AssertionSuccess();
    }
} // namespace

TEST_P (ContactSheet, WindowsSheetHasTheLinuxLayout)
{
    const auto code = screens::languageCode (GetParam());
    const auto linuxSheet = readSheet ("docs/screens", code);
    const auto windowsSheet = readSheet ("docs/screens/windows", code);
    ASSERT_TRUE (linuxSheet.isValid() && windowsSheet.isValid()) << code;
    ASSERT_EQ (linuxSheet.getBounds(), windowsSheet.getBounds()) << code;

    const auto names = screens::everyScreenOf (GetParam());

    for (int cell = 0; cell < (int) names.size(); ++cell)
    {
        const int ox = 8 + (cell % 2) * (sheetCellWidth + 8), oy = 8 + (cell / 2) * (sheetCellHeight + 8);
        const auto l = linesOfText (linuxSheet, ox, oy), w = linesOfText (windowsSheet, ox, oy);
        EXPECT_FALSE (l.empty()) << names[(size_t) cell].name;
        EXPECT_TRUE (sameLines (w, l, 7))
            << names[(size_t) cell].name << ": the Windows sheet's lines against the Linux one";
        EXPECT_TRUE (sameLines (l, w, 7))
            << names[(size_t) cell].name << ": the Linux sheet's lines against the Windows one";
    }
}

//==============================================================================
// On a display scaled to 150 % or 200 %, the window is that much larger and
// each screen is drawn as at 100 %, only sharper: brought back to 426 x 176,
// its lines of text are where the 100 % screen has them, and the warning sign
// fills its scaled place.
class ScaledScreen : public ::testing::TestWithParam<float>
{
protected:
    void SetUp() override { setenv ("LANGUAGE", "en", 1); }
};

TEST_P (ScaledScreen, IsTheUnscaledScreenInMorePixels)
{
    const auto scale = GetParam();

    for (int language : { 0, 6, 11 })
        for (const auto& screen : screens::everyScreenOf (language))
        {
            SCOPED_TRACE (screen.name);
            const auto plain = screens::render (screen);
            const auto scaled = screens::render (screen, scale);

            ASSERT_EQ (scaled.getWidth(), juce::roundToInt (426 * scale));
            ASSERT_EQ (scaled.getHeight(), juce::roundToInt (176 * scale));

            const auto back = scaled.rescaled (sheetCellWidth, sheetCellHeight, juce::Graphics::highResamplingQuality);
            const auto expected = linesOfText (plain, 0, 0), actual = linesOfText (back, 0, 0);
            EXPECT_FALSE (expected.empty());
            EXPECT_TRUE (sameLines (actual, expected)) << "the scaled screen's lines against the unscaled one";
            EXPECT_TRUE (sameLines (expected, actual)) << "the unscaled screen's lines against the scaled one";

            // The sign where the unscaled screen has it, and only there.
            const auto icon = (screens::iconArea.toFloat() * scale).toNearestInt();
            int yellow = 0;

            for (int y = icon.getY(); y < icon.getBottom(); ++y)
                for (int x = icon.getX(); x < icon.getRight(); ++x)
                    yellow += screens::isWarningYellow (scaled.getPixelAt (x, y)) ? 1 : 0;

            const auto shown = screens::showsWarningIcon (plain);
            EXPECT_EQ (yellow > icon.getWidth() * icon.getHeight() / 5, shown) << yellow << " yellow pixels";
            if (shown)
            {
                const auto mark = scaled.getPixelAt (juce::roundToInt (52 * scale), juce::roundToInt (66 * scale));
                EXPECT_LT (mark.getPerceivedBrightness(), 0.2f) << "the exclamation mark";
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Scales,
                          ScaledScreen,
                          ::testing::Values (1.5f, 2.0f),
                          [] (const auto& param) { return "percent" + std::to_string ((int) (param.param * 100)); });
