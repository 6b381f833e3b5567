// The platform's PNG writer, read back by the platform's decoder: what
// render-screens saves as a reference is the picture it drew.

#include <gtest/gtest.h>

#include "resources/ImageDecoder.h"
#include "resources/ImageEncoder.h"

namespace
{
    // Goes through memory only, without a file. A failed write gives an invalid image, which the
    // caller's validity check reports.
    juce::Image decodeWritten (const juce::Image& image)
    {
        juce::MemoryOutputStream out;

        if (! ImageEncoder::writePng (image, out))
            return {};

        // Drops images that only the cache still holds, so that none from an earlier round stands
        // in for the bytes just written.
        juce::ImageCache::releaseUnusedImages();
        return ImageDecoder::decode (out.getData(), out.getDataSize()).convertedToFormat (juce::Image::ARGB);
    }

    // Every channel apart, half-transparent pixels and full transparency, so
    // swapped channels or alpha written premultiplied show.
    const juce::Colour probes[] = {
        juce::Colour (255, 0, 0),
        juce::Colour (0, 255, 0),
        juce::Colour (0, 0, 255),
        juce::Colour (12, 200, 90),
        juce::Colour ((juce::uint8) 200, (juce::uint8) 100, (juce::uint8) 50, (juce::uint8) 128),
        juce::Colour ((juce::uint8) 30, (juce::uint8) 60, (juce::uint8) 240, (juce::uint8) 64),
        juce::Colours::transparentBlack,
        juce::Colours::white,
    };
} // namespace

TEST (ImageEncoder, WrittenPngDecodesToTheSamePixels)
{
    // The expected values are read back from the source image and not from the probes, so alpha
    // that an RGB image cannot hold is not counted as an encoder error.
    for (auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        SCOPED_TRACE (format == juce::Image::ARGB ? "ARGB" : "RGB");
        const int width = (int) std::size (probes), height = 3;
        juce::Image image (format, width, height, true);

        // One column for each probe, with rows at brightness 1.0, 0.8 and 0.6, so mirrored or
        // swapped rows show too.
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                image.setPixelAt (x, y, probes[x].withMultipliedBrightness (1.0f - 0.2f * (float) y));

        const auto decoded = decodeWritten (image);
        ASSERT_TRUE (decoded.isValid());
        ASSERT_EQ (decoded.getBounds(), image.getBounds());

        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
            {
                const auto a = image.getPixelAt (x, y), b = decoded.getPixelAt (x, y);
                EXPECT_EQ (a.getAlpha(), b.getAlpha()) << x << "," << y;

                // Premultiplied storage rounds the colour of a faint pixel.
                const auto slack = a.getAlpha() == 255 ? 0 : 3;
                // At alpha 64 one stored step is worth 255 / 64, about 4, in the colour, so
                // rounding shifts it by about 2, within the slack of 3.
                EXPECT_NEAR (a.getRed(), b.getRed(), slack) << x << "," << y;
                EXPECT_NEAR (a.getGreen(), b.getGreen(), slack) << x << "," << y;
                EXPECT_NEAR (a.getBlue(), b.getBlue(), slack) << x << "," << y;
            }
    }
}

TEST (ImageEncoder, AnInvalidImageWritesNothing)
{
    juce::MemoryOutputStream out;
    // Failure must leave the stream empty, without even a PNG signature.
    EXPECT_FALSE (ImageEncoder::writePng ({}, out));
    EXPECT_EQ (out.getDataSize(), 0u);
}
