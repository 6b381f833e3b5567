#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/FontResolver.h"

// One JUCE GUI environment for the whole test process: the message manager,
// the message thread (this one) and the desktop.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Fonts as the tool loads them. Not for the build's listing of the tests:
    // fontconfig's start leaves a few hundred bytes that the address
    // sanitizer's leak check, which is on there, would report.
    // Tests ask JUCE for fonts before any of them is resolved.
    if (! GTEST_FLAG_GET (list_tests))
    {
        FontResolver::scanOnlyResolvedFonts();
        FontResolver::waitForDefaultFonts();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
