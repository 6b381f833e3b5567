/*
 * Writes PNG with the framework's own codec, refusing invalid images.
 */
#include "resources/ImageEncoder.h"

bool ImageEncoder::writePng (const juce::Image& image, juce::OutputStream& out)
{
    juce::PNGImageFormat png;
    return image.isValid() && png.writeImageToStream (image, out);
}
