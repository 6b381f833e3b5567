#pragma once

#include <cstdint>
#include <iterator>

/** A compiled-in resource: the address of its data pointer and of its length. */
struct ResourceRef
{
    const unsigned char* const* pointer;
    const int32_t* length;
};

// The string tables, compiled in from the text files of this folder (one per
// row below; the build embeds every text file it finds there).
#define KVX_STRING_TABLE(name)                      \
    extern const unsigned char* name##_txt_pointer; \
    extern const int32_t name##_txt_length;

KVX_STRING_TABLE (english)
KVX_STRING_TABLE (french)
KVX_STRING_TABLE (german)
KVX_STRING_TABLE (spanish)
KVX_STRING_TABLE (italian)
KVX_STRING_TABLE (dutch)
KVX_STRING_TABLE (russian)
KVX_STRING_TABLE (portuguese)
KVX_STRING_TABLE (simplified_chinese)
KVX_STRING_TABLE (traditional_chinese)
KVX_STRING_TABLE (korean)
KVX_STRING_TABLE (japanese)

#undef KVX_STRING_TABLE

//==============================================================================
/** A typeface the language table names (it is not installed here), with its
    proportions and the families asked for after it.
*/
struct NamedTypeface
{
    const char* name; // as the language table's ":FONT_MAC" section writes it
    float heightInEm; // (ascent + descent) / units per em, from the typeface's own tables

    // Asked for after the name, for systems whose fontconfig set-up lacks
    // the usual metric aliases; empty slots are null.
    const char* substitutes[3];
};

namespace Typefaces
{
    inline constexpr NamedTypeface arial { "Arial", (1854.0f + 434.0f) / 2048.0f, { "Liberation Sans", "Arimo" } };
    // Nearest to Helvetica, whose own aliases lead to Arial's metric twins.
    inline constexpr NamedTypeface helveticaNeue { "Helvetica Neue",
                                                   (952.0f + 213.0f) / 1000.0f,
                                                   { "Helvetica", "Liberation Sans", "Arimo" } };
    inline constexpr NamedTypeface heitiSC { "Heiti SC", (860.0f + 140.0f) / 1000.0f, {} };
    inline constexpr NamedTypeface heitiTC { "Heiti TC", (860.0f + 140.0f) / 1000.0f, {} };
    inline constexpr NamedTypeface appleGothic { "AppleGothic Regular", 1.0f, {} };
    inline constexpr NamedTypeface hiraginoMaru { "Hiragino Maru Gothic Pro W4", (880.0f + 120.0f) / 1000.0f, {} };

    // The ":FONT_WIN" families, for a build on that system.
    inline constexpr NamedTypeface microsoftYaHei { "Microsoft YaHei", (2167.0f + 536.0f) / 2048.0f, {} };
    inline constexpr NamedTypeface malgunGothic { "Malgun Gothic", (2210.0f + 514.0f) / 2048.0f, {} };
    inline constexpr NamedTypeface msUiGothic { "MS UI Gothic", (220.0f + 36.0f) / 256.0f, {} };
    inline constexpr const NamedTypeface* windowsOnly[] = { &microsoftYaHei, &malgunGothic, &msUiGothic };
} // namespace Typefaces

//==============================================================================
/** The families a Windows build asks for after a language's ":FONT_WIN" one,
    in order: Windows' own first, then those a system without them (an older
    Windows, Wine on a free desktop) usually has. Each list ends in null. */
namespace WindowsFamilies
{
    inline constexpr const char* latin[] = { "Arial",  "Liberation Sans", "Arimo", "Segoe UI",
                                             "Tahoma", "DejaVu Sans",     nullptr };
    inline constexpr const char* simplifiedChinese[] = { "Microsoft YaHei",     "SimHei",       "SimSun",
                                                         "Noto Sans CJK SC",    "Noto Sans SC", "WenQuanYi Zen Hei",
                                                         "Droid Sans Fallback", nullptr };
    inline constexpr const char* traditionalChinese[] = { "Microsoft JhengHei",  "PMingLiU",     "MingLiU",
                                                          "Noto Sans CJK TC",    "Noto Sans TC", "WenQuanYi Zen Hei",
                                                          "Droid Sans Fallback", nullptr };
    inline constexpr const char* korean[] = { "Malgun Gothic",       "Gulim",        "Dotum",
                                              "Noto Sans CJK KR",    "Noto Sans KR", "UnDotum",
                                              "Droid Sans Fallback", nullptr };
    inline constexpr const char* japanese[] = {
        "MS UI Gothic", "Meiryo",    "Yu Gothic",           "MS Gothic", "Noto Sans CJK JP",
        "Noto Sans JP", "IPAGothic", "Droid Sans Fallback", nullptr
    };
} // namespace WindowsFamilies

//==============================================================================
/** Everything that differs by language, apart from the texts themselves. */
struct Language
{
    int index; // the language index: the position in every list and table section
    const char* code; // matched against the beginning of a preferred-language identifier
    ResourceRef strings; // the language's string table
    const NamedTypeface* font; // the table's font
    const char* windowsFont; // the ":FONT_WIN" entry, for a build on that system
    const char* const* windowsFamilies; // asked for after windowsFont where it is missing
    const char* glyphSample; // text (UTF-8) a substitute on Windows must have every glyph of
    const char* fontconfigTag; // the glyph coverage a substitute must have

    float textSize; // the instruction and version paragraphs
    int connectLines; // the update-mode instructions' first step
    int modeLines; // their second step
    int startLines; // the ready screen's instruction
    float startOffset; // from the ready screen's headline down to its instruction
    bool buttonNamesFirst; // the mode instructions name the panel buttons before the mixer
};

// clang-format off
/** The tool's languages in index order; English first, and the default. A
    language is added here, with its string table and its rows of language.txt. */
inline constexpr Language languageTable[] = {
    // index, code, string table, font;
    //     windows font, its substitutes, glyph sample;
    //     fontconfig tag, size, lines (connect, mode, start), start offset, buttons first
    { 0,  "en",      { &english_txt_pointer, &english_txt_length },                         &Typefaces::arial,
          "Arial",           WindowsFamilies::latin, "English",
          "en",    13.0f, 2, 3, 2, 16.0f, false },
    { 1,  "fr",      { &french_txt_pointer, &french_txt_length },                           &Typefaces::arial,
          "Arial",           WindowsFamilies::latin, "Fran\u00e7ais \u00e0\u00e9\u00e8\u00ea\u00e7\u00f4",
          "fr",    13.0f, 2, 4, 3, 16.0f, false },
    { 2,  "de",      { &german_txt_pointer, &german_txt_length },                           &Typefaces::arial,
          "Arial",           WindowsFamilies::latin, "Deutsch \u00e4\u00f6\u00fc\u00df",
          "de",    13.0f, 2, 4, 3, 16.0f, false },
    { 3,  "es",      { &spanish_txt_pointer, &spanish_txt_length },                         &Typefaces::arial,
          "Arial",           WindowsFamilies::latin, "Espa\u00f1ol \u00e1\u00ed\u00f3\u00fa\u00f1",
          "es",    13.0f, 2, 4, 3, 16.0f, false },
    { 4,  "it",      { &italian_txt_pointer, &italian_txt_length },                         &Typefaces::arial,
          "Arial",           WindowsFamilies::latin, "Italiano \u00e0\u00e8\u00ec\u00f2\u00f9",
          "it",    13.0f, 2, 4, 3, 16.0f, false },
    { 5,  "nl",      { &dutch_txt_pointer, &dutch_txt_length },                             &Typefaces::arial,
          "Arial",           WindowsFamilies::latin, "Nederlands \u00eb\u00ef",
          "nl",    13.0f, 2, 3, 3, 16.0f, false },
    { 6,  "ru",      { &russian_txt_pointer, &russian_txt_length },                         &Typefaces::helveticaNeue,
          "Arial",           WindowsFamilies::latin, "\u0420\u0443\u0441\u0441\u043a\u0438\u0439",
          "ru",    13.0f, 2, 4, 3, 31.0f, false },
    { 7,  "pt",      { &portuguese_txt_pointer, &portuguese_txt_length },                   &Typefaces::arial,
          "Arial",           WindowsFamilies::latin, "Portugu\u00eas \u00e3\u00f5\u00e7",
          "pt",    13.0f, 2, 3, 3, 16.0f, false },
    { 8,  "zh-Hans", { &simplified_chinese_txt_pointer, &simplified_chinese_txt_length },   &Typefaces::heitiSC,
          "Microsoft YaHei", WindowsFamilies::simplifiedChinese, "\u7b80\u4f53\u4e2d\u6587\u56fa\u4ef6\u66f4\u65b0",
          "zh-cn", 10.0f, 1, 2, 2, 16.0f, true },
    { 9,  "zh-Hant", { &traditional_chinese_txt_pointer, &traditional_chinese_txt_length }, &Typefaces::heitiTC,
          "Microsoft YaHei", WindowsFamilies::traditionalChinese, "\u7e41\u9ad4\u4e2d\u6587\u97cc\u9ad4\u66f4\u65b0",
          "zh-tw", 10.0f, 1, 2, 2, 16.0f, true },
    { 10, "ko",      { &korean_txt_pointer, &korean_txt_length },                           &Typefaces::appleGothic,
          "Malgun Gothic",   WindowsFamilies::korean, "\ud55c\uad6d\uc5b4 \ud38c\uc6e8\uc5b4 \uc5c5\ub370\uc774\ud2b8",
          "ko",    13.0f, 1, 2, 2, 16.0f, true },
    { 11, "ja",      { &japanese_txt_pointer, &japanese_txt_length },                       &Typefaces::hiraginoMaru,
          "MS UI Gothic",    WindowsFamilies::japanese, "\u65e5\u672c\u8a9e\u30d5\u30a1\u30fc\u30e0\u30a6\u30a7\u30a2",
          "ja",    10.0f, 2, 3, 2, 16.0f, true },
};

/** The rules for an index that names no language (before the first choice). */
inline constexpr Language otherLanguage { -1, "", { nullptr, nullptr }, nullptr,
                                          "", nullptr, "", nullptr, 13.0f, 2, 4, 3, 16.0f, false };
// clang-format on

/** Number of languages; the language index runs from 0 to numLanguages - 1. */
constexpr int numLanguages = (int) std::size (languageTable);

namespace Languages
{
    /** The row of a language index, or otherLanguage outside the table. */
    constexpr const Language& get (int64_t index) noexcept
    {
        return index >= 0 && index < numLanguages ? languageTable[index] : otherLanguage;
    }

    /** The typeface the language table names so, or null. */
    const NamedTypeface* typefaceNamed (const char* name) noexcept;

    /** True when every row stands at its own index. */
    constexpr bool indexesInOrder() noexcept
    {
        for (int i = 0; i < numLanguages; ++i)
            if (languageTable[i].index != i)
                return false;

        return true;
    }

    static_assert (indexesInOrder(), "a row of the language table is out of place");
} // namespace Languages
