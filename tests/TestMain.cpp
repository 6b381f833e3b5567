#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/FontResolver.h"

// One JUCE GUI environment for the whole test process: the message manager,
// the message thread (this one) and the desktop.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    FontResolver::scanOnlyResolvedFonts();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
