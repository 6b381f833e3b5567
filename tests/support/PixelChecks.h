#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Pixel comparisons for rendering tests, with the colours in the message. */
struct PixelChecks
{
    /** Red, green and blue each within tolerance; alpha at least minAlpha. */
    static ::testing::AssertionResult near (const juce::Image& image,
                                            int x,
                                            int y,
                                            juce::Colour expected,
                                            int tolerance,
                                            int minAlpha = 255);

    /** The pixel is fully transparent. */
    static ::testing::AssertionResult transparent (const juce::Image& image, int x, int y);

    /** Both images have the same size and identical pixels. */
    static ::testing::AssertionResult same (const juce::Image& a, const juce::Image& b);

    /** A colour between stops at 0, 0.5 and 1 of a linear gradient, at t. */
    static juce::Colour gradientAt (juce::Colour first, juce::Colour middle, juce::Colour last, float t);

    /** The pixel at (x, y) has a colour that a vertical three-stop gradient
        from gradientTop to gradientBottom takes somewhere within the pixel's
        row (y to y + 1), give or take the tolerance; it is opaque. */
    static ::testing::AssertionResult onVerticalGradient (const juce::Image& image,
                                                          int x,
                                                          int y,
                                                          juce::Colour first,
                                                          juce::Colour middle,
                                                          juce::Colour last,
                                                          float gradientTop,
                                                          float gradientBottom,
                                                          int tolerance);
};
