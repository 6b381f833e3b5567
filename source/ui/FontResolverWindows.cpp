/*
 * Picks, for a font name and a language index, a family installed on Windows that has the glyphs
 * of that language. resolve() looks in its cache first and otherwise calls findFamily(), which
 * lists the table's name and the language's fallbacks and probes them in turn through a
 * ScreenFont. A probe asks GDI two things in order: whether the font it selected bears the
 * requested name, and whether it holds the glyphs of the language's sample text. The first family
 * to pass both wins.
 */
#include "FontResolver.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <vector>

namespace
{
    // A row of the table that findFamily() reads by language index. The fallback list has no
    // stored length and must end in nullptr, where the loop over it stops.
    struct LanguageFonts
    {
        const wchar_t* sample; // text the family must have every glyph of
        const char* const* fallbacks; // families tried after the table's own, in order
    };

    // Families with the glyphs of each group of languages: Windows' own
    // first, then those a system without them (an older Windows, Wine on a
    // free desktop) usually has.
    const char* const latinFamilies[] = { "Arial",  "Liberation Sans", "Arimo", "Segoe UI",
                                          "Tahoma", "DejaVu Sans",     nullptr };
    const char* const simplifiedChineseFamilies[] = { "Microsoft YaHei",     "SimHei",       "SimSun",
                                                      "Noto Sans CJK SC",    "Noto Sans SC", "WenQuanYi Zen Hei",
                                                      "Droid Sans Fallback", nullptr };
    const char* const traditionalChineseFamilies[] = { "Microsoft JhengHei",  "PMingLiU",     "MingLiU",
                                                       "Noto Sans CJK TC",    "Noto Sans TC", "WenQuanYi Zen Hei",
                                                       "Droid Sans Fallback", nullptr };
    const char* const koreanFamilies[] = { "Malgun Gothic",       "Gulim",        "Dotum",
                                           "Noto Sans CJK KR",    "Noto Sans KR", "UnDotum",
                                           "Droid Sans Fallback", nullptr };
    const char* const japaneseFamilies[] = {
        "MS UI Gothic", "Meiryo",    "Yu Gothic",           "MS Gothic", "Noto Sans CJK JP",
        "Noto Sans JP", "IPAGothic", "Droid Sans Fallback", nullptr
    };

    // In the order of the tables' language index (0 English ... 11 Japanese).
    const LanguageFonts languageFonts[] = {
        { L"English", latinFamilies },
        { L"Fran\u00e7ais \u00e0\u00e9\u00e8\u00ea\u00e7\u00f4", latinFamilies },
        { L"Deutsch \u00e4\u00f6\u00fc\u00df", latinFamilies },
        { L"Espa\u00f1ol \u00e1\u00ed\u00f3\u00fa\u00f1", latinFamilies },
        { L"Italiano \u00e0\u00e8\u00ec\u00f2\u00f9", latinFamilies },
        { L"Nederlands \u00eb\u00ef", latinFamilies },
        { L"\u0420\u0443\u0441\u0441\u043a\u0438\u0439", latinFamilies },
        { L"Portugu\u00eas \u00e3\u00f5\u00e7", latinFamilies },
        { L"\u7b80\u4f53\u4e2d\u6587\u56fa\u4ef6\u66f4\u65b0", simplifiedChineseFamilies },
        { L"\u7e41\u9ad4\u4e2d\u6587\u97cc\u9ad4\u66f4\u65b0", traditionalChineseFamilies },
        { L"\ud55c\uad6d\uc5b4 \ud38c\uc6e8\uc5b4 \uc5c5\ub370\uc774\ud2b8", koreanFamilies },
        { L"\u65e5\u672c\u8a9e\u30d5\u30a1\u30fc\u30e0\u30a6\u30a7\u30a2", japaneseFamilies },
    };

    // GDI gives any name a font; only a family it really has answers to it.
    struct ScreenFont
    {
        // Selects the family into a memory device context of its own. previous stays null when the
        // font, the context or the selection fails, and isFamily() then reports the family as not
        // installed.
        explicit ScreenFont (const juce::String& family)
        {
            LOGFONTW description {};
            // A negative height asks for an em of 32 units; a positive one would mean the height
            // of the whole cell.
            description.lfHeight = -32;
            description.lfWeight = FW_NORMAL;
            description.lfCharSet = DEFAULT_CHARSET;
            // The limit is in bytes: 32 UTF-16 units, 64 bytes, with the terminator. A name longer
            // than 31 units is cut off and then fails the comparison in isFamily().
            family.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (description.lfFaceName),
                                sizeof (description.lfFaceName));

            font = CreateFontIndirectW (&description);
            dc = CreateCompatibleDC (nullptr);

            if (font != nullptr && dc != nullptr)
                previous = SelectObject (dc, font);
        }

        ~ScreenFont()
        {
            // A GDI font must not be deleted while a context has it selected, so the former font
            // goes back first. The steps are tested one by one because the constructor may have
            // succeeded only in part.
            if (previous != nullptr)
                SelectObject (dc, previous);

            if (dc != nullptr)
                DeleteDC (dc);

            if (font != nullptr)
                DeleteObject (font);
        }

        bool isFamily (const juce::String& family) const
        {
            // GetTextFaceW names the font GDI really selected: asked for Meiryo but given Arial,
            // this returns false.
            wchar_t face[LF_FACESIZE] {};
            return previous != nullptr && GetTextFaceW (dc, LF_FACESIZE, face) > 0
                   && family.equalsIgnoreCase (juce::String (face));
        }

        // Needs the font selected, so findFamily() calls it after isFamily() has returned true.
        bool hasGlyphsFor (const wchar_t* text) const
        {
            const auto length = (int) wcslen (text);
            std::vector<WORD> glyphs ((size_t) length);

            // A missing character is marked with the index 0xffff. Results come per UTF-16 unit,
            // so the samples must stay free of surrogate pairs. A failed call counts as lacking
            // the glyphs.
            if (GetGlyphIndicesW (dc, text, length, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
                return false;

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

    juce::String findFamily (const juce::String& tableFontName, int languageIndex)
    {
        // Rows 0 to 11 exist; an index of -1 or 12 gives the table's name back unprobed.
        if (languageIndex < 0 || languageIndex >= (int) std::size (languageFonts))
            return tableFontName;

        const auto& language = languageFonts[languageIndex];
        // The table's own name goes first, so it wins whenever it is installed and has the glyphs.
        juce::StringArray candidates (tableFontName);

        for (auto* family = language.fallbacks; *family != nullptr; ++family)
            candidates.addIfNotAlreadyThere (*family);

        juce::String firstInstalled;

        for (auto& candidate : candidates)
        {
            const ScreenFont font (candidate);

            if (! font.isFamily (candidate))
                continue;

            if (font.hasGlyphsFor (language.sample))
                return candidate;

            // Example: for index 8, if Arial is the table's font and lacks the Chinese glyphs, it
            // is remembered here and the search goes on. Microsoft YaHei is returned if it passes,
            // and Arial if no candidate does.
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

juce::String FontResolver::resolve (const juce::String& tableFontName, int languageIndex)
{
    static std::map<std::pair<juce::String, int>, juce::String> cache;
    static juce::CriticalSection cacheLock;

    // Held through the search too, so a second thread asking for the same key waits and then finds
    // the cached answer.
    const juce::ScopedLock sl (cacheLock);
    const auto key = std::make_pair (tableFontName, languageIndex);

    if (auto cached = cache.find (key); cached != cache.end())
        return cached->second;

    const auto family = findFamily (tableFontName, languageIndex);
    cache.emplace (key, family);
    return family;
}
