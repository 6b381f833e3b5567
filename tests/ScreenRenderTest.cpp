#include "resources/ImageDecoder.h"
#include "support/Screens.h"
#include <gtest/gtest.h>

namespace
{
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
    const auto& screen = GetParam();
    const auto reference = juce::ImageFileFormat::loadFrom (referenceFile (screen));

    ASSERT_TRUE (reference.isValid()) << "missing reference " << referenceFile (screen).getFullPathName();
    EXPECT_TRUE (sameUpToHinting (screens::render (screen), reference)) << screen.name;
}

TEST_P (ScreenRender, WarningIconExactlyWhereItBelongs)
{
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
