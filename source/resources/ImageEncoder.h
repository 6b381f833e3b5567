#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Writes a picture as PNG with the platform's encoder: the framework's PNG
    code on Linux, the Windows Imaging Component on Windows, whose build of
    the framework has no PNG library. One implementation per platform. The
    tool itself writes no pictures: its screens are saved this way for the
    references the tests compare with.
*/
struct ImageEncoder
{
    /** False when the picture cannot be encoded or written. */
    static bool writePng (const juce::Image& image, juce::OutputStream& out);
};
