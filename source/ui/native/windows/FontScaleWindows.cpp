#include "ui/FontScale.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{
    // The em the face is asked for, in pixels: large, so that the rounding of
    // the metrics to whole pixels stays far below what the layout can show.
    constexpr int emPixels = 2048;

    float heightInEmOfInstalled (const juce::String& family, int styleFlags)
    {
        LOGFONTW description {};
        description.lfHeight = -emPixels;
        description.lfWeight = (styleFlags & juce::Font::bold) != 0 ? FW_BOLD : FW_NORMAL;
        description.lfItalic = (styleFlags & juce::Font::italic) != 0 ? TRUE : FALSE;
        description.lfCharSet = DEFAULT_CHARSET;
        description.lfOutPrecision = OUT_OUTLINE_PRECIS;
        family.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (description.lfFaceName),
                            sizeof (description.lfFaceName));

        auto* font = CreateFontIndirectW (&description);

        if (font == nullptr)
            return 0.0f;

        float result = 0.0f;
        auto* dc = CreateCompatibleDC (nullptr);
        auto* previous = SelectObject (dc, font);

        // GDI hands out another face when the family is missing: only the
        // family's own metrics count.
        wchar_t face[LF_FACESIZE] {};
        TEXTMETRICW metrics {};

        if (GetTextFaceW (dc, LF_FACESIZE, face) > 0 && family.equalsIgnoreCase (juce::String (face))
            && GetTextMetricsW (dc, &metrics))
        {
            // The framework's height of a Windows font is its ascent plus descent.
            result = (float) (metrics.tmAscent + metrics.tmDescent) / (float) emPixels;
        }

        SelectObject (dc, previous);
        DeleteDC (dc);
        DeleteObject (font);
        return result;
    }
} // namespace

float FontScale::measureHeightInEm (const juce::String& family, int styleFlags)
{
    return heightInEmOfInstalled (family, styleFlags);
}
