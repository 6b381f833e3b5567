#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/FontResolver.h"

namespace
{
    // fontconfig's own answer for a pattern, from its command-line tool.
    juce::String familyMatched (const char* pattern)
    {
        juce::ChildProcess fcMatch;

        if (! fcMatch.start (juce::StringArray { "fc-match", "-f", "%{family[0]}", pattern }))
            return {};

        return fcMatch.readAllProcessOutput().trim();
    }
} // namespace

// The first font resolved right after the start, while the default fonts are
// still being looked up: JUCE's list, made by that first resolve, must hold
// the default fonts too, or text in the default font would not draw.
TEST (FontStartTest, TheFirstResolveWaitsForTheDefaultFontsBeforeJuceMakesItsList)
{
    EXPECT_EQ (FontResolver::resolve ("Arial", 0), "Liberation Sans");

    const auto listed = juce::Font::findAllTypefaceNames();

    for (auto* pattern : { "sans-serif", "sans-serif:bold" })
    {
        const auto family = familyMatched (pattern);
        ASSERT_TRUE (family.isNotEmpty()) << pattern;
        EXPECT_TRUE (listed.contains (family))
            << pattern << " -> " << family << " not in " << listed.joinIntoString (", ");
    }

    EXPECT_TRUE (listed.contains (juce::Font (12.0f).getTypefacePtr()->getName()));
    EXPECT_FALSE (listed.contains ("Nimbus Roman")) << "JUCE scanned every installed font";
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // As the tool's main does; the listing of the tests starts nothing.
    if (! GTEST_FLAG_GET (list_tests))
        FontResolver::scanOnlyResolvedFonts();

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
