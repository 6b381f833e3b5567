// Every character the tool can show in a language has a real glyph in the
// family that language is drawn in: no empty boxes on any screen.

#include <gtest/gtest.h>

#include "resources/Loader.h"
#include "support/GlyphCoverage.h"
#include "support/UpdaterFixture.h"
#include "ui/FontResolver.h"

namespace
{
    // Printed into the texts without being in any table: the panel's button
    // names and the digits of the versions.
    const char* const insertedTexts[] = { "BACK", "PARAMETER1 LEFT", "0123456789" };

    // Goes from the language's font entry in the text tables to the family the resolver picks for
    // it, so a TxtLoader instance must exist before this is called.
    juce::String familyOf (uint32_t language)
    {
        return FontResolver::resolve (TxtLoader::getInstance()->getFont (language), (int) language);
    }

    class ShippedTextGlyphs : public ::testing::TestWithParam<int>
    {
    protected:
        // The constructor runs before the test body and the destructor after it, so the body can
        // use getInstance() throughout.
        ShippedTextGlyphs() { TxtLoader::createInstance(); }
        ~ShippedTextGlyphs() override { TxtLoader::releaseInstance(); }
    };

    std::string languageName (const ::testing::TestParamInfo<int>& info)
    {
        return "language" + std::to_string (info.param);
    }
} // namespace

//==============================================================================
TEST_P (ShippedTextGlyphs, EveryCharacterOfTheLanguagesTextsHasAGlyphRegularAndBold)
{
    const auto language = (uint32_t) GetParam();
    auto* txt = TxtLoader::getInstance();
    // getString() takes only an id, so the language has to be selected before the loop; getFont()
    // and getLang() are given theirs directly.
    txt->setLocale (language);

    const auto family = familyOf (language);
    // Stops here if the family cannot be loaded, as glyph results would then say nothing about it.
    ASSERT_TRUE (GlyphCoverage::canLoad (family)) << family;

    juce::StringArray texts;

    for (uint32_t id = 0; id < (uint32_t) TxtLoader::numStrings; ++id)
        texts.add (txt->getString (id));

    // An empty name has no characters to miss and would pass the glyph check unnoticed.
    ASSERT_TRUE (txt->getLang (language).isNotEmpty());
    texts.add (txt->getLang (language));

    for (auto* inserted : insertedTexts)
        texts.add (inserted);

    for (int i = 0; i < texts.size(); ++i)
    {
        // The index tells where a text came from: below numStrings it is the string's id,
        // numStrings itself is the language's name, and higher ones are the inserted texts.
        SCOPED_TRACE ("text " + std::to_string (i) + ": " + texts[i].toStdString());

        for (auto style : { juce::Font::plain, juce::Font::bold })
            EXPECT_EQ (GlyphCoverage::findMissing (family, texts[i], style), juce::String())
                << family << (style == juce::Font::bold ? " bold" : " regular");
    }
}

INSTANTIATE_TEST_SUITE_P (AllLanguages, ShippedTextGlyphs, ::testing::Range (0, numLanguages), languageName);

//==============================================================================
using LanguageSelectorGlyphs = UpdaterFixture;

TEST_F (LanguageSelectorGlyphs, EveryNameInTheSelectorHasGlyphsInItsOwnLanguagesFamily)
{
    auto* combo = create().langCombo;

    ASSERT_EQ (combo->getNumItems(), numLanguages);

    for (int item = 0; item < combo->getNumItems(); ++item)
    {
        // Item ids are the language plus one, because a ComboBox keeps id 0 for "nothing
        // selected": id 1 is language 0.
        const auto language = (uint32_t) (combo->getItemId (item) - 1);
        const auto name = combo->getItemText (item);
        const auto family = familyOf (language);

        SCOPED_TRACE (name.toStdString() + " in " + family.toStdString());
        ASSERT_LT (language, (uint32_t) numLanguages);
        EXPECT_EQ (name, TxtLoader::getInstance()->getLang (language));
        EXPECT_TRUE (name.isNotEmpty());
        EXPECT_EQ (GlyphCoverage::findMissing (family, name), juce::String());
    }
}
