/*
 * Reads single pixels or whole images and turns each comparison into a GoogleTest result whose
 * failure text names the position and the colours found. The gradient check samples gradientAt
 * across the height of one pixel row and accepts what lies in the range of those samples. Nothing
 * is kept between calls.
 */
#include "support/PixelChecks.h"

namespace
{
    juce::String describe (juce::Colour c)
    {
        return "(" + juce::String (c.getRed()) + ", " + juce::String (c.getGreen()) + ", " + juce::String (c.getBlue())
               + ", alpha " + juce::String (c.getAlpha()) + ")";
    }
} // namespace

::testing::AssertionResult PixelChecks::near (const juce::Image& image,
                                              int x,
                                              int y,
                                              juce::Colour expected,
                                              int tolerance,
                                              int minAlpha)
{
    const auto actual = image.getPixelAt (x, y);

    // The channels are promoted to int before the subtraction, so 10 against 12 gives -2 and a
    // distance of 2 rather than wrapping round. Alpha has a lower bound only.
    const auto close = std::abs (actual.getRed() - expected.getRed()) <= tolerance
                       && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
                       && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance
                       && actual.getAlpha() >= minAlpha;

    if (close)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual) << ", expected "
                                         << describe (expected) << " +-" << tolerance << " with alpha >= " << minAlpha;
}

::testing::AssertionResult PixelChecks::transparent (const juce::Image& image, int x, int y)
{
    // JUCE returns transparent black for a position outside the image, so x and y have to lie
    // inside it for a success to mean anything.
    const auto actual = image.getPixelAt (x, y);

    if (actual.getAlpha() == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual)
                                         << ", expected transparent";
}

::testing::AssertionResult PixelChecks::same (const juce::Image& a, const juce::Image& b)
{
    // Equal sizes also ensure that each position visited in a exists in b.
    if (a.getBounds() != b.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return ::testing::AssertionFailure()
                       << "first difference at (" << x << ", " << y << "): " << describe (a.getPixelAt (x, y)) << " vs "
                       << describe (b.getPixelAt (x, y));

    return ::testing::AssertionSuccess();
}

juce::Colour PixelChecks::gradientAt (juce::Colour first, juce::Colour middle, juce::Colour last, float t)
{
    // Positions beyond the ends take the colour of the nearest end stop.
    t = juce::jlimit (0.0f, 1.0f, t);
    // Each half is stretched to 0..1: t = 0.25 lies halfway from first to middle, 0.75 halfway
    // from middle to last, and 0.5 is exactly middle.
    return t < 0.5f ? first.interpolatedWith (middle, t * 2.0f) : middle.interpolatedWith (last, (t - 0.5f) * 2.0f);
}

::testing::AssertionResult PixelChecks::onVerticalGradient (const juce::Image& image,
                                                            int x,
                                                            int y,
                                                            juce::Colour first,
                                                            juce::Colour middle,
                                                            juce::Colour last,
                                                            float gradientTop,
                                                            float gradientBottom,
                                                            int tolerance)
{
    // The range starts inside out, so the first sample sets both of its ends.
    int low[3] = { 255, 255, 255 }, high[3] = { 0, 0, 0 };

    for (int step = 0; step <= 20; ++step)
    {
        // The 21 samples run from the upper to the lower edge of the row. For y = 10 on a gradient
        // from 0 to 100, t goes from 0.10 to 0.11. The two ends must differ, as their distance is
        // the divisor.
        const auto t = ((float) y + (float) step / 20.0f - gradientTop) / (gradientBottom - gradientTop);
        const auto c = gradientAt (first, middle, last, t);
        const int channels[3] = { c.getRed(), c.getGreen(), c.getBlue() };

        for (int i = 0; i < 3; ++i)
        {
            low[i] = juce::jmin (low[i], channels[i]);
            high[i] = juce::jmax (high[i], channels[i]);
        }
    }

    const auto actual = image.getPixelAt (x, y);
    const int channels[3] = { actual.getRed(), actual.getGreen(), actual.getBlue() };
    // The tolerance does not apply to alpha, which must be exactly 255.
    bool inside = actual.getAlpha() == 255;

    // Channels are checked one by one, so they need not all match the same sample.
    for (int i = 0; i < 3; ++i)
        inside = inside && channels[i] >= low[i] - tolerance && channels[i] <= high[i] + tolerance;

    if (inside)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual)
                                         << ", expected red " << low[0] << ".." << high[0] << ", green " << low[1]
                                         << ".." << high[1] << ", blue " << low[2] << ".." << high[2] << " +-"
                                         << tolerance << ", opaque";
}
