#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Decodes a compiled-in picture with the platform's decoder: the framework's
    PNG code on Linux, the Windows Imaging Component on Windows, whose build
    of the framework has no PNG library. One implementation per platform.
*/
struct ImageDecoder
{
    /** An invalid image when the data cannot be decoded. */
    static juce::Image decode (const void* data, size_t size);
};
