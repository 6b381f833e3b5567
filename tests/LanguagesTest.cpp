// The language table against the text tables it describes: a language added
// to one and not the other, or with rules its texts do not keep, shows here.

#include <gtest/gtest.h>

#include "resources/Binary.h"
#include "resources/Languages.h"
#include "resources/Loader.h"
#include "resources/Table.h"
#include "support/TextLines.h"

#include <cstring>

namespace
{
    // The entries of one section of language.txt, read from the compiled-in
    // table as its lines stand (the loader does not read ":FONT_WIN").
    juce::StringArray sectionOfLanguageTable (const char* header)
    {
        const auto text =
            juce::String::fromUTF8 (reinterpret_cast<const char*> (language_txt_pointer), (int) language_txt_length);
        juce::StringArray lines;
        lines.addLines (text);

        juce::StringArray entries;
        bool inSection = false;

        for (const auto& line : lines)
        {
            if (line.startsWith (":"))
            {
                inSection = line.trim() == header;
                continue;
            }

            if (inSection && line.startsWith ("\""))
                entries.add (line.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false));
        }

        return entries;
    }

    juce::String stringOf (int language, uint32_t id)
    {
        juce::String strings[30];
        TxtLoader::Load (
            languageTable[language].strings.pointer, languageTable[language].strings.length, FLG_STR, strings, 30);
        return strings[id];
    }
} // namespace

TEST (Languages, EachRowStandsAtItsIndexAndTheListsAreItsColumns)
{
    ASSERT_EQ (numLanguages, 12);

    for (int i = 0; i < numLanguages; ++i)
    {
        EXPECT_EQ (languageTable[i].index, i);
        EXPECT_EQ (&Languages::get (i), &languageTable[i]);
        EXPECT_EQ (plangList[i], juce::String (languageTable[i].code)) << i;
        EXPECT_EQ (ptextList[i].pointer, languageTable[i].strings.pointer) << i;
        EXPECT_EQ (ptextList[i].length, languageTable[i].strings.length) << i;
        EXPECT_GT (*languageTable[i].strings.length, 0) << i;
    }

    // Outside the table: the rules of no particular language.
    for (int64_t index : { -1LL, 12LL, 0xFFFFFFFFLL })
    {
        const auto& other = Languages::get (index);
        EXPECT_EQ (&other, &otherLanguage);
        EXPECT_EQ (other.fontconfigTag, nullptr);
        EXPECT_EQ (other.textSize, 13.0f);
        EXPECT_EQ (other.connectLines, 2);
        EXPECT_EQ (other.modeLines, 4);
        EXPECT_EQ (other.startLines, 3);
        EXPECT_FALSE (other.buttonNamesFirst);
    }
}

TEST (Languages, NoCodeIsThePrefixOfAnother)
{
    // Otherwise one identifier could match two languages.
    for (int i = 0; i < numLanguages; ++i)
    {
        for (int j = 0; j < numLanguages; ++j)
        {
            if (i != j)
            {
                EXPECT_FALSE (juce::String (languageTable[j].code).startsWithIgnoreCase (languageTable[i].code))
                    << languageTable[i].code << " / " << languageTable[j].code;
            }
        }
    }
}

TEST (Languages, TheLanguageTextNamesEachRowsFontsInIndexOrder)
{
    const auto macFonts = sectionOfLanguageTable (":FONT_MAC");
    const auto windowsFonts = sectionOfLanguageTable (":FONT_WIN");
    ASSERT_EQ (macFonts.size(), numLanguages);
    ASSERT_EQ (windowsFonts.size(), numLanguages);

    for (int i = 0; i < numLanguages; ++i)
    {
        EXPECT_EQ (macFonts[i], juce::String (languageTable[i].font->name)) << i;
        EXPECT_EQ (windowsFonts[i], juce::String (languageTable[i].windowsFont)) << i;
        EXPECT_EQ (Languages::typefaceNamed (languageTable[i].font->name), languageTable[i].font) << i;
        EXPECT_GT (languageTable[i].font->heightInEm, 0.9f) << i;
        EXPECT_LT (languageTable[i].font->heightInEm, 1.2f) << i;
    }

    EXPECT_EQ (Languages::typefaceNamed ("No Such Typeface"), nullptr);
    EXPECT_EQ (Languages::typefaceNamed (nullptr), nullptr);
}

// A language added without them would be drawn on Windows in whatever GDI
// makes of a missing family.
TEST (Languages, EachRowGivesWindowsSubstitutesAndAGlyphSample)
{
    for (const auto& row : languageTable)
    {
        SCOPED_TRACE (row.code);
        ASSERT_NE (row.windowsFamilies, nullptr);
        EXPECT_NE (row.windowsFamilies[0], nullptr);
        ASSERT_NE (row.glyphSample, nullptr);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (row.glyphSample, 1000));
        EXPECT_TRUE (juce::String::fromUTF8 (row.glyphSample).trim().isNotEmpty());
    }
}

TEST (Languages, EachRowsRulesFitItsTexts)
{
    for (int i = 0; i < numLanguages; ++i)
    {
        SCOPED_TRACE (languageTable[i].code);
        const auto& rules = languageTable[i];

        // A line break in an instruction takes one of the lines its row gives it.
        EXPECT_LT (lineBreaksIn (stringOf (i, 21)), rules.connectLines);
        EXPECT_LT (lineBreaksIn (stringOf (i, 22)), rules.modeLines);
        // The start instruction may run one line further: the version text
        // follows its last glyph.
        EXPECT_LE (lineBreaksIn (stringOf (i, 24)), rules.startLines);

        // The mode instructions take the panel buttons' names in the order the
        // row says: first, or after the mixer's name.
        for (uint32_t id : { 22u, 24u })
        {
            const auto text = stringOf (i, id);
            const auto first = text.indexOf ("%s");
            ASSERT_GE (first, 0) << id;
            EXPECT_EQ (first > 0 && text[first - 1] == '[', rules.buttonNamesFirst) << id << ": " << text;
        }
    }
}
