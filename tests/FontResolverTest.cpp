/*
 * Checks that the font names of the language table resolve to families JUCE can load and that
 * these have glyphs for each language's texts. The resolver tests pass a font name and a language
 * index to resolve, then compare the answer with an expected family or hand it to GlyphCoverage,
 * which returns the characters a family cannot draw. The first two tests pin down that helper,
 * because the later ones rely on its empty result meaning full coverage. Tests that depend on what
 * fontconfig substitutes are skipped on Windows.
 */
#include <gtest/gtest.h>

#include "support/GlyphCoverage.h"
#include "support/RunsOn.h"
#include "ui/FontResolver.h"

namespace
{
    // The literals hold characters beyond ASCII, which juce::String's plain constructor from a
    // char pointer does not accept, so they are decoded explicitly.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    struct LanguageSample
    {
        // Equals the row's position in samples; the tests that write samples[language] rely on
        // that, so rows must stay in index order.
        int index;
        const char* tableFont;
        const char* text; // UTF-8: the language's name and some of its sentences
    };

    // The font names of the language table with texts of each language:
    // its name in the selector and sentences like those of its table.
    const LanguageSample samples[] = {
        { 0,
          "Arial",
          "English Please wait for a few moments until the update process is complete. "
          "Current Version: Ver. 1.05 [%s] KVX-V47" },
        { 1, "Arial", "Français Veuillez sélectionner une langue. Mise à jour terminée, « ÉÈÀÇ » œ ô î ù ë ï" },
        { 2, "Arial", "Deutsch Bitte wählen Sie eine Sprache. Größe Übung ÄÖÜß" },
        { 3, "Arial", "Español ¿Desea actualizar? ¡Sí! Versión año Ñ á é í ó ú ü" },
        { 4, "Arial", "Italiano È possibile aggiornare il firmware? à è é ì ò ù" },
        { 5, "Arial", "Nederlands Selecteer een taal. één ë ï" },
        { 6, "Helvetica Neue", "Русский Пожалуйста, выберите язык. Обновление завершено. Ёё Ъъ Ыы Ээ Юю Яя" },
        { 7, "Arial", "Português A versão foi actualizada. ã õ ç á â ê ó ô ú" },
        { 8,
          "Heiti SC",
          "简体中文 2. 通过按电源按钮，同时按左卡座上的[%s]按钮和\n[%s]按钮，以更新模式启动%s。"
          "通过按电源按钮，同时按左卡座上的[%s]按钮和[%s]按钮，\n以更新模式启动%s。" },
        { 9,
          "Heiti TC",
          "繁體中文 2. 按下電源開關的同時按住左蓋板上的[%s]鍵和\n[%s]鍵，就會以更新模式開啟%s。"
          "按下電源開關的同時按住左蓋板上的[%s]鍵和[%s]鍵，\n就會以更新模式開啟%s。" },
        { 10,
          "AppleGothic Regular",
          "한국어 2. 왼쪽 DECK의 [%s]와 [%s] 버튼을 누른 상태에서 전원 버튼을 눌러, "
          "%s를 업데이트 모드로 기동하십시오. 버전 업데이트 되었습니다." },
        { 11,
          "Hiragino Maru Gothic Pro W4",
          "日本語 2. 左DECKの[%s]と[%s]を押しながら\n電源ボタンを押し、"
          "%sをアップデートモードで起動してください。" },
    };
} // namespace

//==============================================================================
TEST (GlyphCoverageTest, ReportsCharactersTheFamilyDrawsAsMissingGlyphBoxes)
{
    // Liberation Sans has Latin and Cyrillic but no CJK: the ideographs are
    // exactly what the check must catch.
    ASSERT_EQ (FontResolver::resolve ("Arial", 0), "Liberation Sans");
    EXPECT_EQ (GlyphCoverage::findMissing ("Liberation Sans", utf8 ("Ab Жж")), juce::String());
    // The Latin letters are left out of the answer, and the ideograph that occurs twice is listed
    // once, in the order of first appearance.
    EXPECT_EQ (GlyphCoverage::findMissing ("Liberation Sans", utf8 ("A日本語B日")), utf8 ("日本語"));
}

TEST (GlyphCoverageTest, AFamilyJuceCannotLoadCoversNothing)
{
    EXPECT_FALSE (GlyphCoverage::canLoad ("Heiti SC"));
    // Both letters come back as missing: a family that does not load must not pass as covered
    // through some fallback typeface.
    EXPECT_EQ (GlyphCoverage::findMissing ("Heiti SC", "Ab"), "Ab");
}

//==============================================================================
TEST (FontResolverTest, EveryLanguageGetsAFamilyJuceLoadsWithAllGlyphsOfItsTexts)
{
    if (runsOnWindows())
        GTEST_SKIP() << "expects the families fontconfig substitutes on Linux";

    for (auto& sample : samples)
    {
        SCOPED_TRACE ("language " + std::to_string (sample.index) + ", " + sample.tableFont);

        const auto family = FontResolver::resolve (sample.tableFont, sample.index);

        EXPECT_TRUE (GlyphCoverage::canLoad (family)) << family;
        EXPECT_EQ (GlyphCoverage::findMissing (family, utf8 (sample.text)), juce::String()) << family;

        // Captions are bold: the family's bold face must reach JUCE too.
        EXPECT_EQ (juce::Typeface::createSystemTypefaceFor (juce::Font (family, 13.0f, juce::Font::bold))->getStyle(),
                   "Bold")
            << family;
        // The bold face is a font of its own and may lack characters the plain one has, so
        // coverage is checked again.
        EXPECT_EQ (GlyphCoverage::findMissing (family, utf8 (sample.text), juce::Font::bold), juce::String()) << family;
    }
}

TEST (FontResolverTest, ArialAndHelveticaNeueBecomeTheirMetricCompatibleSans)
{
    // These are the rows of samples that name Arial; 6 and 8 to 11 name other fonts.
    for (int language : { 0, 1, 2, 3, 4, 5, 7 })
        EXPECT_EQ (FontResolver::resolve ("Arial", language), "Liberation Sans") << language;

    // Helvetica's own metric twin where it is installed, else Arial's.
    const juce::StringArray helveticaLike { "Nimbus Sans", "Liberation Sans" };
    EXPECT_TRUE (helveticaLike.contains (FontResolver::resolve ("Helvetica Neue", 6)))
        << FontResolver::resolve ("Helvetica Neue", 6);
}

TEST (FontResolverTest, EachChineseJapaneseAndKoreanTableGetsItsOwnRegionalFamily)
{
    // The language picks the regional glyph forms, so the four must differ.
    juce::StringArray families;

    // Rows 8 to 11 are Simplified Chinese, Traditional Chinese, Korean and Japanese. A family
    // already in the list is not added again, so if two of them shared one the size would be 3.
    for (int language = 8; language <= 11; ++language)
        families.addIfNotAlreadyThere (FontResolver::resolve (samples[language].tableFont, language));

    EXPECT_EQ (families.size(), 4) << families.joinIntoString (", ");
}

TEST (FontResolverTest, TheLanguageDecidesWhenTheNamedFontLacksItsGlyphs)
{
    // For the Latin languages this name gives Liberation Sans, which has no CJK glyphs. With the
    // Japanese index the name alone must therefore not settle the answer.
    const auto family = FontResolver::resolve ("Arial", 11);

    EXPECT_NE (family, "Liberation Sans");
    EXPECT_TRUE (GlyphCoverage::canLoad (family));
    EXPECT_EQ (GlyphCoverage::findMissing (family, utf8 (samples[11].text)), juce::String()) << family;
}

TEST (FontResolverTest, UnknownNamesAndLanguagesStillGiveALoadableFamily)
{
    if (runsOnWindows())
        GTEST_SKIP() << "expects the families fontconfig substitutes on Linux";

    // The indices -1 and 12 lie just outside the 0 to 11 of samples, one on each side. Only the
    // first pair is spelled out: it gives the braced list its element type, which the others then
    // take.
    for (auto [name, language] : { std::pair { "No Such Typeface", 0 }, { "Arial", -1 }, { "Arial", 12 }, { "", 3 } })
    {
        const auto family = FontResolver::resolve (name, language);
        EXPECT_TRUE (GlyphCoverage::canLoad (family)) << name << " / " << language << " -> " << family;
        EXPECT_EQ (GlyphCoverage::findMissing (family, "Abc"), juce::String()) << family;
    }
}

TEST (FontResolverTest, JuceListsTheDefaultSansAndTheResolvedFamiliesButNotEveryInstalledOne)
{
    if (runsOnWindows())
        GTEST_SKIP() << "expects the families fontconfig substitutes on Linux";

    // The test process starts as the tool does (see TestMain).
    juce::ChildProcess fcList;
    // Shows first that the family is installed; otherwise its absence from JUCE's list would prove
    // nothing.
    ASSERT_TRUE (fcList.start (juce::StringArray { "fc-list", "Nimbus Roman", "family" }));
    ASSERT_TRUE (fcList.readAllProcessOutput().contains ("Nimbus Roman")) << "install fonts-urw-base35";

    EXPECT_FALSE (juce::Font::findAllTypefaceNames().contains ("Nimbus Roman"));

    // Text in the default font draws.
    const auto defaultFamily = juce::Font (12.0f).getTypefacePtr()->getName();
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (defaultFamily)) << defaultFamily;
    EXPECT_EQ (GlyphCoverage::findMissing (defaultFamily, "Abc"), juce::String());

    const auto family = FontResolver::resolve ("Helvetica Neue", 6);
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (family)) << family;
}
