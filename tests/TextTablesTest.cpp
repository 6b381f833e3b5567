// The shipped text tables: complete, consistent across languages, safe to
// hand to printf with the arguments the screens pass, and short enough for
// the lines the screens give them.

#include <gtest/gtest.h>

#include "resources/Binary.h"
#include "resources/FontSection.h"
#include "resources/Loader.h"
#include "resources/Table.h"
#include "ProductFacts.h"
#include "support/TextLines.h"
#include "support/RunsOn.h"
#include "ui/FontResolver.h"

#include <juce_graphics/juce_graphics.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace
{
    const juce::String sentinel ("<untouched>");

    const char* const languageNames[numLanguages] = { "English",  "Français",   "Deutsch", "Español",
                                                      "Italiano", "Nederlands", "Русский", "Português",
                                                      "简体中文", "繁體中文",   "한국어",  "日本語" };

    const char* const macFonts[numLanguages] = { "Arial",
                                                 "Arial",
                                                 "Arial",
                                                 "Arial",
                                                 "Arial",
                                                 "Arial",
                                                 "Helvetica Neue",
                                                 "Arial",
                                                 "Heiti SC",
                                                 "Heiti TC",
                                                 "AppleGothic Regular",
                                                 "Hiragino Maru Gothic Pro W4" };

    const char* const windowsFonts[numLanguages] = { "Arial",           "Arial",         "Arial",
                                                     "Arial",           "Arial",         "Arial",
                                                     "Arial",           "Arial",         "Microsoft YaHei",
                                                     "Microsoft YaHei", "Malgun Gothic", "MS UI Gothic" };

    // Loads one section into one slot more than it should fill, so that a
    // missing or surplus entry shows.
    std::vector<juce::String> loadSection (const ResourceRef& table, FlgTable section, int slots)
    {
        std::vector<juce::String> dest ((size_t) slots + 1, sentinel);
        TxtLoader::getInstance()->Load (table.pointer, table.length, section, dest.data(), slots + 1);
        return dest;
    }

    std::vector<juce::String> stringsOf (int language)
    {
        auto strings = loadSection (ptextList[language], FLG_STR, TxtLoader::numStrings);
        strings.pop_back();
        return strings;
    }

    bool isCjk (int language) { return language >= 8; }

    //==============================================================================
    // The conversions of a printf format, each written as flags, width,
    // precision, length and conversion ("%02d" -> "02d"). Anything printf
    // could read an argument for, including '*', is a conversion; "%%" is not.
    std::vector<std::string> conversionsOf (const juce::String& format)
    {
        std::vector<std::string> result;
        const std::string text (format.toRawUTF8());

        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] != '%')
                continue;

            size_t j = i + 1;

            if (j < text.size() && text[j] == '%')
            {
                i = j;
                continue;
            }

            while (j < text.size() && std::strchr ("-+ #0'", text[j]) != nullptr)
                ++j;
            while (j < text.size() && (std::isdigit ((unsigned char) text[j]) || text[j] == '*'))
                ++j;

            if (j < text.size() && text[j] == '.')
                for (++j; j < text.size() && (std::isdigit ((unsigned char) text[j]) || text[j] == '*'); ++j)
                {
                }

            while (j < text.size() && std::strchr ("hljztLqI", text[j]) != nullptr)
                ++j;

            result.push_back (text.substr (i + 1, j < text.size() ? j - i : j - i - 1));
            i = j;
        }

        return result;
    }
} // namespace

//==============================================================================
TEST (TextTables, languageTableListsTwelveFontsAndNamesInIndexOrder)
{
    // Each platform's own font section, and what the loader gives for each
    // language index: the section's first entry is English's (no line before
    // the section's header may count as one).
    const ResourceRef languageText { &language_txt_pointer, &language_txt_length };
    const auto fonts = loadSection (languageText, FontSection::ofThisPlatform(), numLanguages);
    const auto names = loadSection (languageText, FLG_LANG, numLanguages);
    const auto* const expectedFonts = runsOnWindows() ? windowsFonts : macFonts;

    for (int i = 0; i < numLanguages; ++i)
    {
        EXPECT_EQ (fonts[(size_t) i], juce::String::fromUTF8 (expectedFonts[i])) << i;
        EXPECT_EQ (names[(size_t) i], juce::String::fromUTF8 (languageNames[i])) << i;
    }

    EXPECT_EQ (fonts.back(), sentinel);
    EXPECT_EQ (names.back(), sentinel);

    auto* loader = TxtLoader::getInstance();

    for (uint32_t i = 0; i < (uint32_t) numLanguages; ++i)
    {
        EXPECT_EQ (loader->getFont (i), fonts[i]);
        EXPECT_EQ (loader->getLang (i), names[i]);
    }
}

TEST (TextTables, everyStringTableHasExactly26EntriesWithTheSameModelNames)
{
    for (int language = 0; language < numLanguages; ++language)
    {
        SCOPED_TRACE (language);
        const auto strings = loadSection (ptextList[language], FLG_STR, TxtLoader::numStrings);

        EXPECT_EQ (strings[TxtLoader::numStrings], sentinel) << "more entries than the loader reads";

        for (int id = 0; id < TxtLoader::numStrings; ++id)
            EXPECT_NE (strings[(size_t) id], sentinel) << "id " << id << " missing";

        EXPECT_TRUE (strings[(size_t) TextId::none].isEmpty());
        EXPECT_EQ (strings[(size_t) TextId::makerName], "KVX");
        EXPECT_EQ (strings[(size_t) TextId::mixerName], "KVX-V47");

        for (int id = 3; id < TxtLoader::numStrings; ++id)
            EXPECT_TRUE (strings[(size_t) id].trim().isNotEmpty()) << "id " << id;
    }
}

TEST (TextTables, translationsDifferFromEnglish)
{
    // Guards against a table left as a copy of English: only the model
    // names and the short words that several languages share may match.
    const auto english = stringsOf (0);

    for (int language = 1; language < numLanguages; ++language)
    {
        const auto strings = stringsOf (language);

        for (int id = 8; id < TxtLoader::numStrings; ++id)
            EXPECT_NE (strings[(size_t) id], english[(size_t) id]) << "language " << language << ", id " << id;
    }
}

TEST (TextTables, conversionParserSeesWhatPrintfWouldRead)
{
    EXPECT_EQ (conversionsOf ("Ver. %d.%02d"), (std::vector<std::string> { "d", "02d" }));
    EXPECT_EQ (conversionsOf ("100%% of %s"), (std::vector<std::string> { "s" }));
    EXPECT_EQ (conversionsOf ("%-5.2ls %*d %"), (std::vector<std::string> { "-5.2ls", "*d", "" }));
    EXPECT_TRUE (conversionsOf ("no placeholder").empty());
}

TEST (TextTables, placeholdersMatchEnglishInKindAndOrder)
{
    const auto english = stringsOf (0);

    for (int language = 1; language < numLanguages; ++language)
    {
        const auto strings = stringsOf (language);

        for (int id = 0; id < TxtLoader::numStrings; ++id)
        {
            auto expected = conversionsOf (english[(size_t) id]);

            // The model name is not shown on the completion screen there.
            if (id == (int) TextId::complete && (language == 7 || language == 10))
                expected.clear();

            EXPECT_EQ (conversionsOf (strings[(size_t) id]), expected) << "language " << language << ", id " << id;
        }
    }
}

TEST (TextTables, cjkInstructionsNameTheButtonsBeforeTheModel)
{
    // The screens pass the button names first and the model last for these
    // eight rows, so their wording must keep that order.
    struct Row
    {
        int language;
        int id;
        const char* text;
    };

    const Row rows[] = {
        { 8, 22, "2. 通过按电源按钮，同时按左卡座上的[%s]按钮和\n[%s]按钮，以更新模式启动%s。" },
        { 8, 24, "通过按电源按钮，同时按左卡座上的[%s]按钮和[%s]按钮，\n以更新模式启动%s。" },
        { 9, 22, "2. 按下電源開關的同時按住左蓋板上的[%s]鍵和\n[%s]鍵，就會以更新模式開啟%s。" },
        { 9, 24, "按下電源開關的同時按住左蓋板上的[%s]鍵和[%s]鍵，\n就會以更新模式開啟%s。" },
        { 10,
          22,
          "2. 왼쪽 DECK의 [%s]와 [%s] 버튼을 누른 상태에서 전원 버튼을 눌러, %s를 업데이트 모드로 기동하십시오." },
        { 10, 24, "왼쪽 DECK의 [%s]와 [%s] 버튼을 누른 상태에서 전원 버튼을 눌러, %s를 업데이트 모드로 기동하십시오." },
        { 11, 22, "2. 左DECKの[%s]と[%s]を押しながら\n電源ボタンを押し、%sをアップデートモードで起動してください。" },
        { 11, 24, "左DECKの[%s]と[%s]を押しながら\n電源ボタンを押し、%sをアップデートモードで\n起動してください。" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (stringsOf (row.language)[(size_t) row.id], juce::String::fromUTF8 (row.text))
            << "language " << row.language << ", id " << row.id;

    EXPECT_EQ (stringsOf (10)[17], juce::String::fromUTF8 ("버전 업데이트 되었습니다."));
    EXPECT_EQ (stringsOf (7)[17], juce::String::fromUTF8 ("A versão foi actualizada."));
}

TEST (TextTables, lineBreaksStandOnlyWhereTheScreensMakeRoomForThem)
{
    const int expected[numLanguages][3] = {
        { 1, 0, 0 }, { 0, 1, 1 }, { 1, 0, 1 }, { 1, 1, 0 }, { 1, 1, 0 }, { 0, 0, 0 },
        { 0, 1, 1 }, { 1, 0, 0 }, { 0, 1, 1 }, { 0, 1, 1 }, { 0, 0, 0 }, { 1, 1, 2 },
    };

    for (int language = 0; language < numLanguages; ++language)
    {
        const auto strings = stringsOf (language);

        EXPECT_EQ (lineBreaksIn (strings[(size_t) TextId::connectStep]), expected[language][0])
            << "language " << language;
        EXPECT_EQ (lineBreaksIn (strings[(size_t) TextId::updateModeStep]), expected[language][1])
            << "language " << language;
        EXPECT_EQ (lineBreaksIn (strings[(size_t) TextId::updateModeInstruction]), expected[language][2])
            << "language " << language;

        for (int id = 0; id < TxtLoader::numStrings; ++id)
        {
            if (id != 21 && id != 22 && id != 24)
            {
                EXPECT_EQ (lineBreaksIn (strings[(size_t) id]), 0) << "language " << language << ", id " << id;
            }

            EXPECT_FALSE (strings[(size_t) id].containsAnyOf ("\r\t")) << "language " << language << ", id " << id;
        }
    }
}

//==============================================================================
// The texts laid out as the screens lay them out, in the fonts the platform
// uses for the table's font names (metric-compatible with Arial; Noto CJK).
namespace
{
    constexpr float screenWidth = 426.0f;
    const char* const buttonNames[2] = { "BACK", "PARAMETER1 LEFT" };

    // JUCE's own font list skips font collections (.ttc), where the CJK
    // faces live, so those are loaded from the file that fontconfig names.
    // Every face of the collection has the same advance widths.
    juce::Typeface::Ptr cjkTypeface (bool bold)
    {
        static std::map<bool, juce::Typeface::Ptr> cache;
        auto& typeface = cache[bold];

        if (typeface == nullptr)
        {
            juce::ChildProcess fcMatch;
            juce::MemoryBlock data;

            if (fcMatch.start (juce::StringArray {
                    "fc-match", "-f", "%{file}", bold ? "Noto Sans CJK SC:bold" : "Noto Sans CJK SC" }))
            {
                const juce::File file (fcMatch.readAllProcessOutput().trim());

                if (file.getFileName().startsWith ("NotoSansCJK") && file.loadFileAsData (data))
                    typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
            }
        }

        return typeface;
    }

    juce::Font fontFor (int language, float size, bool bold)
    {
        if (isCjk (language))
            if (auto typeface = cjkTypeface (bold))
                return juce::Font (typeface).withHeight (size);

        // Metric-compatible with Arial; Helvetica's widths are close to it.
        // Resolved first, which shows the family to JUCE as the tool does.
        FontResolver::resolve ("Arial", 0);
        return juce::Font ("Liberation Sans", size, bold ? juce::Font::bold : juce::Font::plain);
    }

    juce::String format (const juce::String& text, const std::vector<const char*>& args)
    {
        char buffer[1024];
        const auto* f = text.toRawUTF8();

        switch (args.size())
        {
            case 1:
                std::snprintf (buffer, sizeof (buffer), f, args[0]);
                break;
            case 2:
                std::snprintf (buffer, sizeof (buffer), f, args[0], args[1]);
                break;
            case 3:
                std::snprintf (buffer, sizeof (buffer), f, args[0], args[1], args[2]);
                break;
            default:
                std::snprintf (buffer, sizeof (buffer), "%s", f);
                break;
        }

        return juce::String::fromUTF8 (buffer);
    }

    struct Placed
    {
        int lines = 0;
        bool complete = false;
    };

    // Places a paragraph like the screens do and reports how many lines it
    // took and whether every character made it (no ellipsis, nothing cut).
    Placed place (int language, const juce::String& text, float size, bool bold, float width, int maxLines)
    {
        const auto font = fontFor (language, size, bold);
        juce::GlyphArrangement layout;
        layout.addFittedText (
            font, text, 105.0f, 20.0f, width, 16.0f * (float) maxLines, juce::Justification (9), maxLines, 0.7f);

        juce::String shown, wanted;
        std::set<int> baselines;

        for (int i = 0; i < layout.getNumGlyphs(); ++i)
        {
            const auto& glyph = layout.getGlyph (i);

            if (! glyph.isWhitespace())
            {
                shown << juce::String::charToString (glyph.getCharacter());
                baselines.insert (juce::roundToInt (glyph.getBaselineY()));
            }
        }

        for (auto c : text)
            if (! juce::CharacterFunctions::isWhitespace (c))
                wanted << juce::String::charToString (c);

        return { (int) baselines.size(), shown == wanted };
    }
} // namespace

TEST (TextTables, fontsForTheLayoutCheckAreInstalled)
{
    if (runsOnWindows())
        GTEST_SKIP() << "asks fontconfig for the Linux families";

    const char* hint = "install fonts-liberation2 and fonts-noto-cjk (tools/setup-debian.sh)";

    for (bool bold : { false, true })
    {
        EXPECT_EQ (fontFor (0, 13.0f, bold).getTypefacePtr()->getName(), "Liberation Sans") << hint;
        ASSERT_NE (cjkTypeface (bold), nullptr) << hint;
        EXPECT_TRUE (cjkTypeface (bold)->getName().startsWith ("Noto Sans CJK")) << hint;
    }
}

TEST (TextTables, instructionsFitTheLinesTheScreensGiveThem)
{
    for (int language = 0; language < numLanguages; ++language)
    {
        SCOPED_TRACE (language);
        const auto s = stringsOf (language);
        // The lines and sizes the screens give each language, from its row
        // of the language table.
        const auto& rules = Languages::get (language);
        const char* model = "KVX-V47";
        const std::vector<const char*> steps = rules.buttonNamesFirst
                                                   ? std::vector<const char*> { buttonNames[0], buttonNames[1], model }
                                                   : std::vector<const char*> { model, buttonNames[0], buttonNames[1] };

        const int step1Lines = rules.connectLines;
        const int step2Lines = rules.modeLines;
        // A row given with more line breaks than the screen's lines (Japanese):
        // the version text below it follows its last line, so the extra line
        // costs no overlap.
        const int startLines = std::max (rules.startLines, lineBreaksIn (s[24]) + 1);

        const auto S = rules.textSize;

        // The line about a mixer this user may not open follows step 3 at x 20,
        // left of the button, with the lines that are left above the bottom.
        const auto permissionY = 20 + 16 + step1Lines * S + 3 + step2Lines * S + 3 + S + 3;
        const int permissionLines = juce::jlimit (1, 3, (int) ((176.0f - (float) permissionY) / 16.0f));

        struct Paragraph
        {
            const char* what;
            juce::String text;
            float size;
            bool bold;
            float width;
            int lines;
        };

        const Paragraph paragraphs[] = {
            // Boxes of a fixed number of lines: the next paragraph follows at a fixed step.
            { "not recognised (20)", format (s[20], { model }), 13, true, screenWidth - 120, 1 },
            { "step 1 (21)", format (s[21], { model }), S, false, screenWidth - 120, step1Lines },
            { "step 2 (22)", format (s[22], steps), S, false, screenWidth - 120, step2Lines },
            { "step 3 (23)", s[23], S, false, screenWidth - 120, 1 },
            { "no permission (25)",
              format (s[25], { model, ProductFacts::udevRuleName }),
              S,
              false,
              screenWidth - 150,
              permissionLines },
            { "how to start (24)", format (s[24], steps), S, false, screenWidth - 60, startLines },
            // Headlines followed by line breaks: a paragraph at a fixed y comes after them.
            { "ready headline (12)",
              format (s[12], { model }) + "\n\n",
              13,
              true,
              screenWidth - 40,
              juce::roundToInt (rules.startOffset / 16.0f) },
            { "error headline (18)", s[18] + "\n", 13, false, screenWidth - 125, 1 },
            // One line each in the version paragraph.
            { "current version (13)", s[13].replace ("%d.%02d", "1.05") + "\n", S, false, screenWidth - 60, 1 },
            { "update version (14)", s[14].replace ("%d.%02d", "1.10") + "\n", S, false, screenWidth - 60, 1 },
        };

        for (const auto& p : paragraphs)
        {
            const auto placed = place (language, p.text, p.size, p.bold, p.width, p.lines);
            EXPECT_LE (placed.lines, p.lines) << p.what << ": " << p.text;
            EXPECT_TRUE (placed.complete) << p.what << " is cut: " << p.text;
        }
    }
}
