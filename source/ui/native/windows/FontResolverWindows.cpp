/*
 * Picks an installed Windows font family for a table font name and a language. Each candidate is
 * selected into a memory device context, where GDI tells whether the family is really there and
 * whether it has the glyphs of the language's sample text. The choice is cached for each pair of
 * name and language.
 */
#include "ui/FontResolver.h"

#include "resources/Languages.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <vector>

namespace
{
    // GDI gives any name a font; only a family it really has answers to it.
    struct ScreenFont
    {
        explicit ScreenFont (const juce::String& family)
        {
            LOGFONTW description {};
            // A negative height asks GDI for the character height rather than the cell height.
            description.lfHeight = -32;
            description.lfWeight = FW_NORMAL;
            description.lfCharSet = DEFAULT_CHARSET;
            // The limit is in bytes, as copyToUTF16 expects, and includes the terminator.
            family.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (description.lfFaceName),
                                sizeof (description.lfFaceName));

            font = CreateFontIndirectW (&description);
            dc = CreateCompatibleDC (nullptr);

            if (font != nullptr && dc != nullptr)
                previous = SelectObject (dc, font);
        }

        // GDI objects must not be deleted while selected into a device context, so the earlier
        // font goes back in before the context and then the font are deleted.
        ~ScreenFont()
        {
            if (previous != nullptr)
                SelectObject (dc, previous);

            if (dc != nullptr)
                DeleteDC (dc);

            if (font != nullptr)
                DeleteObject (font);
        }

        // A null previous means the font was never selected, so the answer is false before GDI is
        // asked. Otherwise the face name GDI reports must equal the requested one, ignoring case.
        bool isFamily (const juce::String& family) const
        {
            wchar_t face[LF_FACESIZE] {};
            return previous != nullptr && GetTextFaceW (dc, LF_FACESIZE, face) > 0
                   && family.equalsIgnoreCase (juce::String (face));
        }

        bool hasGlyphsFor (const wchar_t* text) const
        {
            const auto length = (int) wcslen (text);
            std::vector<WORD> glyphs ((size_t) length);

            if (GetGlyphIndicesW (dc, text, length, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
                return false;

            // GDI marks a character the font lacks with 0xffff. Spaces are passed over, so a
            // missing space glyph doesn't rule a family out.
            for (int i = 0; i < length; ++i)
                if (text[i] != L' ' && glyphs[(size_t) i] == 0xffff)
                    return false;

            return true;
        }

        HFONT font = nullptr;
        HDC dc = nullptr;
        HGDIOBJ previous = nullptr;

        JUCE_DECLARE_NON_COPYABLE (ScreenFont)
    };

    // Tries the table's own name first, then the language's families in their listed order, and
    // returns the first that is installed and covers the sample. A language without a family list
    // gets the table name back unchecked.
    juce::String findFamily (const juce::String& tableFontName, int languageIndex)
    {
        const auto& language = Languages::get (languageIndex);

        if (language.windowsFamilies == nullptr)
            return tableFontName;

        juce::StringArray candidates (tableFontName);

        for (auto* family = language.windowsFamilies; *family != nullptr; ++family)
            candidates.addIfNotAlreadyThere (*family);

        const auto sample = juce::String::fromUTF8 (language.glyphSample);
        juce::String firstInstalled;

        for (auto& candidate : candidates)
        {
            const ScreenFont font (candidate);

            if (! font.isFamily (candidate))
                continue;

            if (font.hasGlyphsFor (sample.toWideCharPointer()))
                return candidate;

            // Installed but lacking some glyphs: only the first such family is remembered, as the
            // fallback if no later candidate covers the sample.
            if (firstInstalled.isEmpty())
                firstInstalled = candidate;
        }

        // Without any family for the language, one that at least loads.
        return firstInstalled.isNotEmpty() ? firstInstalled : tableFontName;
    }
} // namespace

void FontResolver::scanOnlyResolvedFonts()
{
    // The framework asks GDI for each family when it is first drawn and opens
    // no font file itself, so there is no scan to shorten here.
}

void FontResolver::waitForDefaultFonts()
{
    // Nothing was started: GDI finds the default fonts itself.
}

juce::String FontResolver::resolve (const juce::String& tableFontName, int languageIndex)
{
    static std::map<std::pair<juce::String, int>, juce::String> cache;
    static juce::CriticalSection cacheLock;

    // Held through the lookup as well, so threads asking at once neither race on the map nor
    // repeat the search.
    const juce::ScopedLock sl (cacheLock);
    const auto key = std::make_pair (tableFontName, languageIndex);

    if (auto cached = cache.find (key); cached != cache.end())
        return cached->second;

    const auto family = findFamily (tableFontName, languageIndex);
    // Fallback results are cached too, so a pair once resolved keeps its family until the process
    // ends.
    cache.emplace (key, family);
    return family;
}
