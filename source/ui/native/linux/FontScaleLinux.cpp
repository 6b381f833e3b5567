/*
 * Measures how tall a family's JUCE height is in units of its em. JUCE loads the typeface first;
 * fontconfig then lists the family's files, FreeType reads their metrics, and the file whose
 * ascent equals the loaded typeface's supplies the answer.
 */
#include "ui/FontScale.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
    struct FaceMetrics
    {
        float heightInEm = 0.0f;
        float ascent = 0.0f; // part of the height above the baseline, as JUCE takes it
    };

    // Returns one entry for each face whose own family and style names match; empty when FreeType
    // can't start or no face fits.
    juce::Array<FaceMetrics> metricsOfFiles (const juce::String& family, const juce::String& style)
    {
        juce::Array<FaceMetrics> found;

        FT_Library library = nullptr;

        if (FT_Init_FreeType (&library) != 0)
            return found;

        auto* pattern = FcPatternCreate();
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
        auto* objects = FcObjectSetBuild (FC_FILE, FC_INDEX, static_cast<char*> (nullptr));

        if (auto* fonts = FcFontList (nullptr, pattern, objects))
        {
            for (int i = 0; i < fonts->nfont; ++i)
            {
                FcChar8* file = nullptr;
                int index = 0;

                if (FcPatternGetString (fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                    continue;

                // The index picks the face inside a collection file; it stays 0 when fontconfig
                // gives none.
                FcPatternGetInteger (fonts->fonts[i], FC_INDEX, 0, &index);

                FT_Face face = nullptr;

                if (FT_New_Face (library, reinterpret_cast<const char*> (file), index, &face) != 0)
                    continue;

                // JUCE's height is FreeType's ascender minus descender.
                const auto height = (float) (face->ascender - face->descender);

                // The em and height checks also keep the two divisions below from dividing by
                // zero.
                if (face->family_name != nullptr && family == face->family_name && face->style_name != nullptr
                    && style.equalsIgnoreCase (face->style_name) && face->units_per_EM > 0 && height > 0.0f)
                {
                    // FreeType's descender is normally negative, so with ascender 1900, descender
                    // -500 and 2000 units per em the height is 2400, giving 1.2 em and an ascent
                    // of about 0.79.
                    found.add ({ height / (float) face->units_per_EM, (float) face->ascender / height });
                }

                FT_Done_Face (face);
            }

            FcFontSetDestroy (fonts);
        }

        FcObjectSetDestroy (objects);
        FcPatternDestroy (pattern);
        FT_Done_FreeType (library);
        return found;
    }
} // namespace

//==============================================================================
float FontScale::measureHeightInEm (const juce::String& family, int styleFlags)
{
    float result = 0.0f;
    auto typeface = juce::Typeface::createSystemTypefaceFor (juce::Font (family, 10.0f, styleFlags));

    // A different name means JUCE loaded a substitute, whose metrics would say nothing about this
    // family; the result then stays 0.
    if (typeface != nullptr && typeface->getName() == family)
    {
        // A family can lie in several files whose metrics differ (a Type 1
        // and an OpenType file of one design): the one JUCE loaded is the
        // one whose ascent matches.
        for (auto& metrics : metricsOfFiles (family, typeface->getStyle()))
        {
            // Both ascents are fractions of the height, so they compare directly, with a small
            // tolerance for float rounding.
            if (std::abs (metrics.ascent - typeface->getAscent()) < 1.0e-4f)
            {
                result = metrics.heightInEm;
                break;
            }
        }
    }

    return result;
}
