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
/** Everything that differs by language, apart from the texts themselves. */
struct Language
{
    int index; // the language index: the position in every list and table section
    const char* code; // matched against the beginning of a preferred-language identifier
    ResourceRef strings; // the language's string table
    const NamedTypeface* font; // the table's font
    const char* windowsFont; // the ":FONT_WIN" entry, for a build on that system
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
    //     windows font, fontconfig tag, size, lines (connect, mode, start), start offset, buttons first
    { 0,  "en",      { &english_txt_pointer, &english_txt_length },                         &Typefaces::arial,
          "Arial",           "en",    13.0f, 2, 3, 2, 16.0f, false },
    { 1,  "fr",      { &french_txt_pointer, &french_txt_length },                           &Typefaces::arial,
          "Arial",           "fr",    13.0f, 2, 4, 3, 16.0f, false },
    { 2,  "de",      { &german_txt_pointer, &german_txt_length },                           &Typefaces::arial,
          "Arial",           "de",    13.0f, 2, 4, 3, 16.0f, false },
    { 3,  "es",      { &spanish_txt_pointer, &spanish_txt_length },                         &Typefaces::arial,
          "Arial",           "es",    13.0f, 2, 4, 3, 16.0f, false },
    { 4,  "it",      { &italian_txt_pointer, &italian_txt_length },                         &Typefaces::arial,
          "Arial",           "it",    13.0f, 2, 4, 3, 16.0f, false },
    { 5,  "nl",      { &dutch_txt_pointer, &dutch_txt_length },                             &Typefaces::arial,
          "Arial",           "nl",    13.0f, 2, 3, 3, 16.0f, false },
    { 6,  "ru",      { &russian_txt_pointer, &russian_txt_length },                         &Typefaces::helveticaNeue,
          "Arial",           "ru",    13.0f, 2, 4, 3, 31.0f, false },
    { 7,  "pt",      { &portuguese_txt_pointer, &portuguese_txt_length },                   &Typefaces::arial,
          "Arial",           "pt",    13.0f, 2, 3, 3, 16.0f, false },
    { 8,  "zh-Hans", { &simplified_chinese_txt_pointer, &simplified_chinese_txt_length },   &Typefaces::heitiSC,
          "Microsoft YaHei", "zh-cn", 10.0f, 1, 2, 2, 16.0f, true },
    { 9,  "zh-Hant", { &traditional_chinese_txt_pointer, &traditional_chinese_txt_length }, &Typefaces::heitiTC,
          "Microsoft YaHei", "zh-tw", 10.0f, 1, 2, 2, 16.0f, true },
    { 10, "ko",      { &korean_txt_pointer, &korean_txt_length },                           &Typefaces::appleGothic,
          "Malgun Gothic",   "ko",    13.0f, 1, 2, 2, 16.0f, true },
    { 11, "ja",      { &japanese_txt_pointer, &japanese_txt_length },                       &Typefaces::hiraginoMaru,
          "MS UI Gothic",    "ja",    10.0f, 2, 3, 2, 16.0f, true },
};

/** The rules for an index that names no language (before the first choice). */
inline constexpr Language otherLanguage { -1, "", { nullptr, nullptr }, nullptr,
                                          "", nullptr, 13.0f, 2, 4, 3, 16.0f, false };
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
