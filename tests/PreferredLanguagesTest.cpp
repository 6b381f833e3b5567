// The language chosen from the user's preferred languages: the Linux locale
// variables, their canonical form, and the prefix match against the codes.

#include <gtest/gtest.h>

#include "resources/Loader.h"
#include "resources/PreferredLanguages.h"
#include "support/LocaleEnvironment.h"
#include "support/RunsOn.h"

namespace
{
    // The skip reason each test here gives on Windows, also those that hand their names in
    // directly and set no variable.
    const char* const linuxLocaleOnly =
        "reads LANGUAGE and LC_*; Windows gives the user's languages through GetUserPreferredUILanguages";

    // For the tests that go through the shared loader: what they change in it, such as the
    // m_available entries zeroed below, is dropped with the instance after each test.
    class PreferredLanguagesTest : public ::testing::Test
    {
    protected:
        void TearDown() override { TxtLoader::releaseInstance(); }
    };

    // The environment has to stay in scope across the call, since the variables are read when
    // chkLocale runs. The loader lives on between calls of one test, so going through a table of
    // cases also shows that chkLocale reads them afresh and does not keep its first answer.
    uint32_t chooseWith (const LocaleEnvironment::Values& values)
    {
        LocaleEnvironment environment (values);
        return TxtLoader::getInstance()->chkLocale();
    }
} // namespace

TEST_F (PreferredLanguagesTest, languageChosenFromTheEnvironment)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxLocaleOnly;

    struct Case
    {
        const char* name;
        LocaleEnvironment::Values values;
        uint32_t expected;
    };

    // The expected numbers are places in the loader's language order: 1 French, 2 German, 8 and 9
    // the two Chinese scripts, 11 Japanese. 0 is English and also the answer when nothing matches.
    // With LANGUAGE=zh_US and LANG=ru_RU, zh-US gets no script and so matches neither Chinese
    // code; the search goes on to ru-RU and gives 6.
    const Case cases[] = {
        { "fr-CA, then en", { { "LANGUAGE", "fr_CA:en" } }, 1 },
        { "nb, then de-DE", { { "LANGUAGE", "nb:de_DE" } }, 2 },
        { "nb, then sv: nothing matches", { { "LANGUAGE", "nb:sv" } }, 0 },
        { "no preference at all", {}, 0 },
        { "EN-GB", { { "LANG", "EN_GB.UTF-8" } }, 0 },
        { "pt-BR", { { "LC_ALL", "pt_BR.UTF-8" } }, 7 },
        { "es-419", { { "LANGUAGE", "es_419" } }, 3 },
        { "zh alone: the next preference", { { "LANGUAGE", "zh:ko_KR" } }, 10 },
        { "zh with an unknown region", { { "LANGUAGE", "zh_US" }, { "LANG", "ru_RU" } }, 6 },
        { "zh_TW", { { "LANG", "zh_TW.UTF-8" } }, 9 },
        { "zh_HK", { { "LANG", "zh_HK.UTF-8" } }, 9 },
        { "zh_CN", { { "LANG", "zh_CN.UTF-8" } }, 8 },
        { "zh_SG", { { "LC_MESSAGES", "zh_SG.GB2312" } }, 8 },
        { "ja_JP", { { "LANG", "ja_JP.UTF-8" } }, 11 },
        { "C", { { "LANG", "C" } }, 0 },
        { "C.UTF-8 skipped for LANG", { { "LC_ALL", "C.UTF-8" }, { "LANG", "it_IT" } }, 4 },
        { "LANGUAGE before LANG", { { "LANGUAGE", "de" }, { "LANG", "fr_FR.UTF-8" } }, 2 },
        { "LC_ALL before LC_MESSAGES", { { "LC_ALL", "nl_NL" }, { "LC_MESSAGES", "es_ES" } }, 5 },
        { "LC_MESSAGES before LANG", { { "LC_MESSAGES", "es_ES" }, { "LANG", "fr_FR" } }, 3 },
        { "empty LANGUAGE entries skipped", { { "LANGUAGE", "::ja" }, { "LANG", "fr_FR" } }, 11 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (chooseWith (c.values), c.expected) << c.name;
}

TEST_F (PreferredLanguagesTest, chkLocaleOffersEveryLanguage)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxLocaleOnly;

    auto* loader = TxtLoader::getInstance();

    // Zeroed first, so that a 1 seen afterwards can only come from chkLocale.
    for (auto& available : loader->m_available)
        available = 0;

    // No environment is set up and the result is ignored: the languages on offer must not depend
    // on the locale the test happens to run in.
    loader->chkLocale();

    for (auto available : loader->m_available)
        EXPECT_EQ (available, 1);
}

TEST (PreferredLanguages, environmentListInOrderOfPreference)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxLocaleOnly;

    // The variables add to one list, they do not replace each other. LANGUAGE is split at its
    // colons and the empty entry dropped, POSIX yields no language and adds nothing, and LANG
    // comes last.
    LocaleEnvironment environment (
        { { "LANGUAGE", "fr_CA:en::de_DE@euro" }, { "LC_MESSAGES", "POSIX" }, { "LANG", "zh_TW.UTF-8" } });

    EXPECT_EQ (PreferredLanguages::get(), juce::StringArray ({ "fr-CA", "en", "de-DE", "zh-Hant-TW" }));
}

TEST (PreferredLanguages, nothingSetGivesAnEmptyList)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxLocaleOnly;

    // Built without values, it must leave the locale variables unset, or the list would hold the
    // language of the machine running the test.
    LocaleEnvironment environment;

    EXPECT_TRUE (PreferredLanguages::get().isEmpty());
}

TEST (PreferredLanguages, canonicalisePosixLocaleNames)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxLocaleOnly;

    // Codeset and modifier are cut off, then the case of each part is set: EN_gb gives en-GB,
    // zh_hant_tw gives zh-Hant-TW. A Chinese name without a script gets one from its region, Hans
    // for CN and SG, Hant for TW, HK and MO; zh alone or with another region gets none. An empty
    // result means that the name states no language.
    const std::pair<const char*, const char*> cases[] = {
        { "fr_CA", "fr-CA" },
        { "de_DE.UTF-8", "de-DE" },
        { "de_DE@euro", "de-DE" },
        { "de_DE.ISO-8859-15@euro", "de-DE" },
        { "en", "en" },
        { "EN_gb", "en-GB" },
        { "es_419", "es-419" },
        { "pt_BR.utf8", "pt-BR" },
        { "zh_CN.UTF-8", "zh-Hans-CN" },
        { "zh_SG", "zh-Hans-SG" },
        { "zh_TW.UTF-8@stroke", "zh-Hant-TW" },
        { "zh_HK", "zh-Hant-HK" },
        { "zh_MO", "zh-Hant-MO" },
        { "zh", "zh" },
        { "zh_US", "zh-US" },
        { "zh-Hant-TW", "zh-Hant-TW" },
        { "zh_hant_tw", "zh-Hant-TW" },
        { "sr_RS@latin", "sr-RS" },
        { "C", "" },
        { "POSIX", "" },
        { "C.UTF-8", "" },
        { "", "" },
        { ".UTF-8", "" },
    };

    for (const auto& [name, expected] : cases)
        EXPECT_EQ (PreferredLanguages::canonicalise (name), juce::String (expected)) << name;
}

TEST (PreferredLanguages, matchIsACaseInsensitivePrefixTestInOrder)
{
    if (runsOnWindows())
        GTEST_SKIP() << linuxLocaleOnly;

    struct Case
    {
        juce::StringArray identifiers;
        uint32_t expected;
    };

    // The identifier must begin with a code, not the other way round, so an empty identifier
    // matches nothing and the search moves on to the next one.
    const Case cases[] = {
        { { "EN-GB" }, 0 },
        { { "FR" }, 1 },
        { { "french" }, 1 }, // no separator is needed after the code
        { { "zh", "zh-TW", "ko" }, 10 }, // no script: neither Chinese code
        { { "zh-hant-tw" }, 9 },
        { { "zh-Hans" }, 8 },
        { { "", "ja-JP" }, 11 },
        { { "sv", "nb" }, 0 },
        { {}, 0 },
        { { "it", "de" }, 4 }, // the first match wins, not the lowest index
        { { "zh-Hant-TW-u-ca-chinese-x-private" }, 9 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TxtLoader::matchLocale (c.identifiers), c.expected) << c.identifiers.joinIntoString (",");
}
