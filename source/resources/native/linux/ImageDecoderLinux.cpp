/*
 * Decodes through the framework's image cache, so repeated loads share pixels.
 */
#include "resources/ImageDecoder.h"

juce::Image ImageDecoder::decode (const void* data, size_t size)
{
    return juce::ImageCache::getFromMemory (data, (int) size);
}
