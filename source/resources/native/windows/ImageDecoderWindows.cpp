/*
 * Decodes a picture in memory with the Windows Imaging Component and copies it into a framework
 * image. The cache is asked first, and only a completely copied picture is added to it. Any
 * failure yields an invalid image, which callers detect with isValid.
 */
#include "resources/ImageDecoder.h"

#include "resources/native/windows/ComSupportWindows.h"
#include <wincodec.h>

namespace
{
    using comsupport::ComRef;
    using comsupport::ComScope;

} // namespace

juce::Image ImageDecoder::decode (const void* data, size_t size)
{
    // The stream takes its length as a DWORD, so a larger size would be truncated by the cast
    // below.
    if (data == nullptr || size == 0 || size > (size_t) MAXDWORD)
        return {};

    // Kept in the framework's image cache under the key its own loader from
    // memory uses, so a later load hands out the same pixels, as on Linux.
    const auto key = (juce::int64) (juce::pointer_sized_int) data + (juce::int64) size;

    if (auto cached = juce::ImageCache::getFromHashCode (key); cached.isValid())
        return cached;

    // Declared before the interfaces because destruction runs in reverse: they must be released
    // before CoUninitialize.
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    ComRef<IWICStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICBitmapSource> converted;

    // Each step needs the interface obtained by the one before; the || chain stops at the first
    // failure, so no null pointer is used.
    if (FAILED (CoCreateInstance (CLSID_WICImagingFactory,
                                  nullptr,
                                  CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory,
                                  reinterpret_cast<void**> (&factory)))
        || FAILED (factory->CreateStream (&stream))
        || FAILED (stream->InitializeFromMemory (static_cast<BYTE*> (const_cast<void*> (data)), (DWORD) size))
        || FAILED (factory->CreateDecoderFromStream (stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder))
        || FAILED (decoder->GetFrame (0, &frame))
        // The framework's ARGB pixels are premultiplied B, G, R, A bytes.
        || FAILED (WICConvertBitmapSource (GUID_WICPixelFormat32bppPBGRA, frame.p, &converted)))
        return {};

    UINT width = 0, height = 0;

    // The limit also keeps the row size small: 16384 pixels of 4 bytes make 65536 bytes.
    if (FAILED (converted->GetSize (&width, &height)) || width == 0 || height == 0 || width > 16384 || height > 16384)
        return {};

    // The pixels start uncleared, as the loop overwrites every row.
    juce::Image image (juce::Image::ARGB, (int) width, (int) height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // Copied row by row because the image's line stride may exceed width * 4.
    for (UINT y = 0; y < height; ++y)
    {
        const WICRect row { 0, (INT) y, (INT) width, 1 };

        if (FAILED (converted->CopyPixels (&row, width * 4, width * 4, pixels.getLinePointer ((int) y))))
            return {};
    }

    juce::ImageCache::addImageToCache (image, key);
    return image;
}
