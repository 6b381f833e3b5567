/*
 * Turns a JUCE image into PNG bytes through the Windows Imaging Component and hands them to an
 * output stream. The pixels are first copied into tightly packed rows, then encoded into a stream
 * in global memory. That memory is read only after frame and encoder are both committed, so a
 * failed encoding writes nothing to the output.
 */
#include "resources/ImageEncoder.h"

#include "resources/native/windows/ComSupportWindows.h"
#include <wincodec.h>

namespace
{
    using comsupport::ComRef;
    using comsupport::ComScope;

    // PNG keeps straight alpha; the framework's pixels are premultiplied.
    juce::HeapBlock<uint8_t> straightBgraRows (const juce::Image& image)
    {
        const auto argb = image.convertedToFormat (juce::Image::ARGB);
        const juce::Image::BitmapData pixels (argb, juce::Image::BitmapData::readOnly);
        juce::HeapBlock<uint8_t> rows ((size_t) argb.getWidth() * (size_t) argb.getHeight() * 4);
        auto* dest = rows.get();

        for (int y = 0; y < argb.getHeight(); ++y)
            for (int x = 0; x < argb.getWidth(); ++x)
            {
                // getPixelColour undoes the premultiplication: a pixel stored as red 128, alpha
                // 128 comes out as red 255, alpha 128.
                const auto colour = pixels.getPixelColour (x, y);
                *dest++ = colour.getBlue();
                *dest++ = colour.getGreen();
                *dest++ = colour.getRed();
                *dest++ = colour.getAlpha();
            }

        return rows;
    }
} // namespace

bool ImageEncoder::writePng (const juce::Image& image, juce::OutputStream& out)
{
    if (! image.isValid())
        return false;

    const auto width = (UINT) image.getWidth(), height = (UINT) image.getHeight();
    auto rows = straightBgraRows (image);

    // Declared ahead of the references: locals are destroyed in reverse order, so each interface
    // is released before this scope ends.
    ComScope com;
    ComRef<IWICImagingFactory> factory;
    ComRef<IStream> stream;
    ComRef<IWICBitmapEncoder> encoder;
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> options;
    auto format = GUID_WICPixelFormat32bppBGRA;

    // The first failure ends the chain, so no step uses an interface that an earlier one failed to
    // create. The frame must be committed before the encoder.
    if (FAILED (CoCreateInstance (CLSID_WICImagingFactory,
                                  nullptr,
                                  CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory,
                                  reinterpret_cast<void**> (&factory)))
        || FAILED (CreateStreamOnHGlobal (nullptr, TRUE, &stream))
        || FAILED (factory->CreateEncoder (GUID_ContainerFormatPng, nullptr, &encoder))
        || FAILED (encoder->Initialize (stream.p, WICBitmapEncoderNoCache))
        || FAILED (encoder->CreateNewFrame (&frame, &options)) || FAILED (frame->Initialize (options.p))
        || FAILED (frame->SetSize (width, height))
        || FAILED (frame->SetPixelFormat (&format))
        // The encoder may only take another layout; then nothing is written wrong.
        || format != GUID_WICPixelFormat32bppBGRA
        || FAILED (frame->WritePixels (height, width * 4, width * height * 4, rows.get())) || FAILED (frame->Commit())
        || FAILED (encoder->Commit()))
        return false;

    // The stream was created with TRUE, so it owns this memory and frees it on its last release;
    // nothing is freed here.
    HGLOBAL memory = nullptr;

    if (FAILED (GetHGlobalFromStream (stream.p, &memory)))
        return false;

    // The memory block may be larger than the PNG, so the length is taken from the stream.
    STATSTG status {};

    if (FAILED (stream->Stat (&status, STATFLAG_NONAME)))
        return false;

    const auto* bytes = GlobalLock (memory);

    if (bytes == nullptr)
        return false;

    const auto written = out.write (bytes, (size_t) status.cbSize.QuadPart);
    GlobalUnlock (memory);
    return written;
}
