// The text table parser (Load, Read) on small fixture texts, and the text
// loader's lifecycle and accessors on the shipped tables.

#include <gtest/gtest.h>

#include "resources/Loader.h"
#include "resources/Table.h"
#include "support/LocaleEnvironment.h"
#include "support/RunsOn.h"

#include <cstring>
#include <memory>

namespace
{
    // The filler that load puts in each slot before the parse. A slot that still holds "?"
    // afterwards was not stored to, which an empty string could not show, because an entry without
    // quotes is stored as an empty string.
    const juce::String untouched ("?");

    // The fixture text in a heap block of exactly its length, with no NUL
    // after it, so that reading past the length is caught by AddressSanitizer.
    std::vector<juce::String> load (const std::string& text,
                                    FlgTable section,
                                    int max,
                                    size_t slots,
                                    int32_t length = -2)
    {
        // An empty text gives an array of length zero, whose pointer is still not null, so the
        // empty case goes through the same call as the others.
        std::unique_ptr<unsigned char[]> bytes (new unsigned char[text.size()]);
        std::memcpy (bytes.get(), text.data(), text.size());

        const unsigned char* pointer = bytes.get();
        // Only the default of -2 stands for the whole text. Other values, -1 among them, go to
        // Load as they are, so a test can cut the text or pass a negative length.
        const int32_t size = length == -2 ? (int32_t) text.size() : length;

        // slots may be larger than max, which shows whether Load stays within max. It must not be
        // smaller, since Load gets only the data pointer and max and cannot know the size of the
        // vector.
        std::vector<juce::String> dest (slots, untouched);
        TxtLoader::getInstance()->Load (&pointer, &size, section, dest.data(), max);
        return dest;
    }

    std::string read (const std::string& line)
    {
        // Exactly the documented 2048 bytes, on the heap, so a write past
        // them is caught by AddressSanitizer.
        std::unique_ptr<char[]> out (new char[2048]);
        // The fill holds no zero byte, so a terminator found below is one that Read wrote. Without
        // one, strnlen stops at 2048 and the result is too long for any expected text.
        std::memset (out.get(), 'Z', 2048);
        TxtLoader::Read (line.c_str(), out.get());
        return std::string (out.get(), ::strnlen (out.get(), 2048));
    }

    // The texts go through fromUTF8 because juce::String's plain const char* constructor is meant
    // for ASCII only, and some rows hold accented and Japanese text.
    std::vector<juce::String> strings (std::initializer_list<const char*> texts)
    {
        std::vector<juce::String> result;

        for (const auto* t : texts)
            result.push_back (juce::String::fromUTF8 (t));

        return result;
    }

    // Tests share one process when run by hand: each leaves no loader behind.
    class TxtLoaderTest : public ::testing::Test
    {
    protected:
        // This runs also after a failed ASSERT, which leaves the test body early, so a loader with
        // a changed m_locale or overwritten strings cannot reach the next test.
        void TearDown() override { TxtLoader::releaseInstance(); }
    };

    using TxtLoaderParse = TxtLoaderTest;
    using TxtLoaderRead = TxtLoaderTest;

    // One row of the table test. The size of expected is also the number of slots handed to load,
    // so a row that expects more slots than max also checks that those past max stay "?".
    struct ParseCase
    {
        const char* name;
        std::string text;
        FlgTable section;
        // The limit given to Load, which may be smaller than expected.size().
        int max;
        std::vector<juce::String> expected; // every slot; "?" = left as it was
    };
} // namespace

//==============================================================================
TEST_F (TxtLoaderParse, fixtureTexts)
{
    // The UTF-8 byte order mark. A line that begins with it does not begin with ':', which is why
    // the rows that use it put a line break before the first header.
    const std::string bom ("\xEF\xBB\xBF");

    // The header rows fix an order of precedence: EOF wins over STR, FONT_MAC over LANG, LANG over
    // STR, and LANG over FONT_WIN even where FONT_WIN stands first. Slots are counted per section
    // wanted, not per header: when STR is opened again after OTHER, "c" goes to slot 1, right
    // after "a". In the FLG_NONE row with the mark, the mark's own line is not empty, so it takes
    // slot 0 as an entry without quotes and "x" lands in slot 1.
    const ParseCase cases[] = {
        { "CR LF line ends",
          bom + "\r\n:STR\r\n\r\n\"a\"\r\n\"b\"\r\n\r\n:EOF\r\n",
          FLG_STR,
          3,
          strings ({ "a", "b", "?" }) },
        { "LF line ends", bom + "\n:STR\n\n\"a\"\n\"b\"\n\n:EOF\n", FLG_STR, 3, strings ({ "a", "b", "?" }) },
        { "CR line ends", bom + "\r:STR\r\r\"a\"\r\"b\"\r\r:EOF\r", FLG_STR, 3, strings ({ "a", "b", "?" }) },
        { "header on the mark's line is no header", bom + ":STR\r\n\"a\"\r\n", FLG_STR, 1, strings ({ "?" }) },
        { "lines before the first header belong to no section",
          bom + "\r\n\"x\"\r\n:STR\r\n\"a\"\r\n",
          FLG_NONE,
          3,
          strings ({ "", "x", "?" }) },
        { "comments and empty lines take no number",
          ":STR\n#\"x\"\n\n\"a\"\n# \"y\"\n\n\n\"b\"\n",
          FLG_STR,
          2,
          strings ({ "a", "b" }) },
        { "a header starts at the first byte", " :LANG\n\"a\"\n", FLG_LANG, 1, strings ({ "?" }) },
        { "header names anywhere in the line", ":the LANG list\n\"a\"\n", FLG_LANG, 1, strings ({ "a" }) },
        { "LANG before STR", ":LANG STR\n\"a\"\n", FLG_LANG, 1, strings ({ "a" }) },
        { "LANG before STR, read as STR", ":LANG STR\n\"a\"\n", FLG_STR, 1, strings ({ "?" }) },
        { "FONT_MAC before LANG", ":FONT_MAC LANG\n\"a\"\n", FLG_FONT_MAC, 1, strings ({ "a" }) },
        { "EOF before everything", ":STR EOF\n\"a\"\n", FLG_STR, 1, strings ({ "?" }) },
        { "nothing after EOF", ":STR\n\"a\"\n:EOF\n\"b\"\n:STR\n\"c\"\n", FLG_STR, 3, strings ({ "a", "?", "?" }) },
        { "FONT_WIN is not FONT_MAC", ":FONT_WIN\n\"w\"\n:FONT_MAC\n\"m\"\n", FLG_FONT_MAC, 2, strings ({ "m", "?" }) },
        { "FONT_WIN opens its own section",
          ":FONT_WIN\n\"w\"\n:FONT_MAC\n\"m\"\n",
          FLG_FONT_WIN,
          2,
          strings ({ "w", "?" }) },
        { "FONT_WIN's entries belong to no other section",
          ":FONT_WIN\n\"w\"\n:FONT_MAC\n\"m\"\n",
          FLG_NONE,
          2,
          strings ({ "?", "?" }) },
        { "a header naming another section too is that section",
          ":FONT_WIN LANG\n\"a\"\n",
          FLG_LANG,
          1,
          strings ({ "a" }) },
        { "an unknown header closes the section",
          ":STR\n\"a\"\n:OTHER\n\"b\"\n:STR\n\"c\"\n",
          FLG_STR,
          3,
          strings ({ "a", "c", "?" }) },
        { "a short section leaves the other slots", ":STR\n\"a\"\n", FLG_STR, 3, strings ({ "a", "?", "?" }) },
        { "entries beyond the slot count are ignored",
          ":STR\n\"a\"\n\"b\"\n\"c\"\n",
          FLG_STR,
          2,
          strings ({ "a", "b", "?" }) },
        { "no EOF: read to the end of the length", ":STR\n\"a\"\n\"b\"", FLG_STR, 3, strings ({ "a", "b", "?" }) },
        { "empty text", "", FLG_STR, 1, strings ({ "?" }) },
        { "only the text between the quotes",
          ":STR\nid = \"a b \" trailing \"x\"\n",
          FLG_STR,
          1,
          strings ({ "a b " }) },
        { "no closing quote: to the end of the line",
          ":STR\n\"open\r\n\"b\"\r\n",
          FLG_STR,
          2,
          strings ({ "open", "b" }) },
        { "escapes",
          ":STR\n\"say \\\"hi\\\" \\\\ \\n\\r\\t \\q\"\n",
          FLG_STR,
          1,
          strings ({ "say \"hi\" \\ \n\r\t \\q" }) },
        { "a line without quotes is an empty entry", ":STR\nnothing\n\"a\"\n", FLG_STR, 2, strings ({ "", "a" }) },
        { "UTF-8",
          ":STR\n\"Fran\xC3\xA7"
          "ais \xE6\x97\xA5\xE6\x9C\xAC\"\n",
          FLG_STR,
          1,
          strings ({ "Fran\xC3\xA7"
                     "ais \xE6\x97\xA5\xE6\x9C\xAC" }) },
    };

    // Vectors are compared whole, so a slot written by mistake fails the row just as a missing
    // entry does.
    for (const auto& c : cases)
        EXPECT_EQ (load (c.text, c.section, c.max, c.expected.size()), c.expected) << c.name;
}

TEST_F (TxtLoaderParse, lengthBoundsTheText)
{
    // The header line takes bytes 0 to 4 and the first entry, with its line end, bytes 5 to 8.
    // Length 9 therefore stops exactly before "b", and length 7 stops after the letter a, so that
    // entry has no closing quote and runs to the end of the text.
    const std::string text (":STR\n\"a\"\n\"b\"\n");

    EXPECT_EQ (load (text, FLG_STR, 2, 2, 9), strings ({ "a", "?" }));
    EXPECT_EQ (load (text, FLG_STR, 2, 2, 7), strings ({ "a", "?" })) << "an entry cut by the length still counts";
    EXPECT_EQ (load (text, FLG_STR, 2, 2, 0), strings ({ "?", "?" }));
}

TEST_F (TxtLoaderParse, negativeLengthReadsNothing)
{
    // -1 is not the helper's default, so it reaches Load unchanged. Turned into an unsigned count
    // it would be huge, and the parser would run off the end of the block.
    EXPECT_EQ (load (":STR\n\"a\"\n", FLG_STR, 1, 1, -1), strings ({ "?" }));
}

TEST_F (TxtLoaderParse, overlongLineIsCutWithoutOverflow)
{
    // 5000 bytes of entry: the line is cut at 2047 bytes (the quote and 2046
    // letters), the rest is skipped, and the next line reads normally.
    const std::string longEntry ("\"" + std::string (5000, 'a') + "\"");
    // The closing quote lies beyond the cut, so the first entry ends where the cut line ends. Had
    // the skipped rest been taken for a line of its own, it would have filled slot 1 in place of
    // "next".
    const auto loaded = load (":STR\n" + longEntry + "\r\n\"next\"\r\n", FLG_STR, 2, 2);

    EXPECT_EQ (loaded[0], juce::String::repeatedString ("a", 2046));
    EXPECT_EQ (loaded[1], "next");

    // A header name beyond the cut is not seen.
    EXPECT_EQ (load (":" + std::string (3000, 'x') + "EOF\n:STR\n\"a\"\n", FLG_STR, 1, 1), strings ({ "a" }));
}

// Bytes that are not UTF-8 made the framework's decoder write past the
// string it had allocated; each such byte is now read as U+FFFD.
TEST_F (TxtLoaderParse, malformedUtf8BecomesReplacementCharacters)
{
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xFFFD);
    // 0xE0 opens a three-byte sequence, but here it is followed by another 0xE0 or by a letter,
    // never by a continuation byte. Each of the 40 bytes is thus malformed by itself and gives one
    // replacement character.
    const std::string longRun (40, '\xe0');

    // In the second entry the closing quote follows a cut-off lead byte and must still end the
    // entry. In the third, 0xFF and 0xFE never occur in UTF-8 and 0x80 is a continuation byte
    // without a lead, so three bytes give three replacements. The fourth is well formed and must
    // come through unchanged.
    const auto got = load (":STR\r\n"
                           "\"Up"
                               + longRun
                               + "date\"\r\n"
                                 "\"a\xc3\"\r\n"
                                 "\"\xff\xfe\x80x\"\r\n"
                                 "\"\xf0\x9f\x8e\x9b ok \xc3\xa9\"\r\n",
                           FLG_STR,
                           4,
                           5);

    EXPECT_EQ (got[0], "Up" + juce::String::repeatedString (replacement, 40) + "date");
    EXPECT_EQ (got[1], "a" + replacement);
    EXPECT_EQ (got[2], replacement + replacement + replacement + "x");
    EXPECT_EQ (got[3], juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b ok \xc3\xa9"));
    EXPECT_EQ (got[4], untouched);
}

TEST_F (TxtLoaderRead, decodesOneEntry)
{
    // Escapes are read from left to right, two characters at a time. In the row expecting a and
    // one backslash, the first backslash uses up the second, so the quote after them closes the
    // entry. Where the only later quote is escaped, the entry runs to the end of the line. Unknown
    // escapes keep their backslash, and capital N is one of them.
    const std::pair<std::string, std::string> cases[] = {
        { "\"abc\"", "abc" },
        { "before \"abc\" after", "abc" },
        { "\"\"", "" },
        { "\"a\\\"b\" c\"", "a\"b" },
        { "\"a\\\\b\"", "a\\b" },
        { "\"a\\\\\"b\"", "a\\" },
        { "\"1\\n2\\r3\\t4\"", "1\n2\r3\t4" },
        { "\"\\q\\N\\x\"", "\\q\\N\\x" },
        { "\"end\\", "end\\" },
        { "\"\\\"", "\"" },
        { "\"open", "open" },
        { "no quote", "" },
        { "\"\xE4\xB8\xAD\xE6\x96\x87\"", "\xE4\xB8\xAD\xE6\x96\x87" },
    };

    for (const auto& [line, expected] : cases)
        EXPECT_EQ (read (line), expected) << line;
}

TEST_F (TxtLoaderRead, neverWritesPastTheOutputBuffer)
{
    // 2047 letters and the terminator fill the 2048 bytes exactly. The opening quote is not
    // copied, so it takes no room in the output.
    const auto decoded = read ("\"" + std::string (5000, 'b'));

    EXPECT_EQ (decoded, std::string (2047, 'b'));
}

//==============================================================================
TEST_F (TxtLoaderTest, creationLoadsTheLanguageTableAndChoosesTheLanguage)
{
    if (runsOnWindows())
        GTEST_SKIP() << "chooses the language from LANGUAGE, which Windows does not read";

    // The environment has to be set before the first getInstance, because the language is chosen
    // on creation. The first entry of the list is passed over and de_DE gives index 2, the German
    // table.
    LocaleEnvironment environment ({ { "LANGUAGE", "nb:de_DE" } });

    // A loader left over from another test would be returned as it is, with a language chosen
    // under another environment.
    ASSERT_EQ (TxtLoader::m_pinstance, nullptr);
    auto* loader = TxtLoader::getInstance();

    ASSERT_NE (loader, nullptr);
    EXPECT_EQ (TxtLoader::m_pinstance, loader);
    EXPECT_EQ (loader->m_locale, 2u);
    EXPECT_EQ (loader->getString (TextId::languageRequest),
               juce::String::fromUTF8 ("Bitte wählen Sie eine Sprache aus."));
    EXPECT_EQ (loader->getFont(), "Arial");
    // The language names and the fonts by index cover the whole list, not just the chosen
    // language, so they can be asked for while German is selected.
    EXPECT_EQ (loader->getLang (6), juce::String::fromUTF8 ("Русский"));
    EXPECT_EQ (loader->getFont (11), "Hiragino Maru Gothic Pro W4");

    for (auto available : loader->m_available)
        EXPECT_TRUE (available);
}

TEST_F (TxtLoaderTest, singletonIsCreatedOnceAndReleasedCleanly)
{
    if (runsOnWindows())
        GTEST_SKIP() << "chooses the language from LANGUAGE, which Windows does not read";

    LocaleEnvironment environment ({ { "LANG", "it_IT.UTF-8" } });

    TxtLoader::createInstance();
    auto* first = TxtLoader::m_pinstance;
    ASSERT_NE (first, nullptr);
    // Index 0 is English, so a second choice made from it_IT would move m_locale away from it.
    first->setLocale (0);

    TxtLoader::createInstance();
    EXPECT_EQ (TxtLoader::m_pinstance, first);
    EXPECT_EQ (TxtLoader::getInstance(), first);
    EXPECT_EQ (first->m_locale, 0u) << "a second creation must not choose the language again";

    // From here on the pointer first is dangling and must not be used.
    TxtLoader::releaseInstance();
    EXPECT_EQ (TxtLoader::m_pinstance, nullptr);
    // Releasing with no loader must do nothing. TearDown relies on that, since it runs after the
    // release at the end of this test too.
    TxtLoader::releaseInstance();
    EXPECT_EQ (TxtLoader::m_pinstance, nullptr);

    environment.set ({ { "LANG", "nl_NL.UTF-8" } });
    EXPECT_EQ (TxtLoader::getInstance()->m_locale, 5u) << "a new loader chooses again";
    TxtLoader::releaseInstance();
}

TEST_F (TxtLoaderTest, outOfRangeGivesTheEmptyString)
{
    auto* loader = TxtLoader::getInstance();

    // count is the first index past the last text. Read as a signed number, 0xFFFFFFFF is -1 and
    // would pass a plain "less than count" check, so it is tried as well.
    EXPECT_TRUE (loader->getString ((uint32_t) TextId::count).isEmpty());
    EXPECT_TRUE (loader->getString (0xFFFFFFFF).isEmpty());
    EXPECT_TRUE (loader->getLang (12).isEmpty());
    EXPECT_TRUE (loader->getFont (12).isEmpty());
    // Comparing addresses shows that the accessor returns a reference to the loader's own member
    // and not to a temporary.
    EXPECT_EQ (&loader->getString ((uint32_t) TextId::count), &loader->m_empty);

    // The last valid indices must give text, so that a bound set one too low is noticed as well.
    EXPECT_FALSE (loader->getString (TextId::permission).isEmpty());
    EXPECT_FALSE (loader->getLang (11).isEmpty());
    EXPECT_FALSE (loader->getFont (11).isEmpty());

    // No language loaded yet, as between construction and the first setLocale.
    loader->m_locale = 0xFFFFFFFF;
    EXPECT_TRUE (loader->getFont().isEmpty());
    // One past the last language. getFont() without an argument uses m_locale as its index, so it
    // needs the same bound as the accessors that take one.
    loader->m_locale = 12;
    EXPECT_TRUE (loader->getFont().isEmpty());
}

TEST_F (TxtLoaderTest, setLocaleReloadsOnlyForAnotherLanguage)
{
    if (runsOnWindows())
        GTEST_SKIP() << "chooses the language from LANGUAGE, which Windows does not read";

    LocaleEnvironment environment ({ { "LANG", "en_US.UTF-8" } });
    auto* loader = TxtLoader::getInstance();
    ASSERT_EQ (loader->m_locale, 0u);

    // Written straight into the loaded table, where a reload would overwrite it.
    loader->m_string[(size_t) TextId::start] = "marker";
    loader->setLocale (0);
    EXPECT_EQ (loader->getString (TextId::start), "marker") << "the same index must not reload";

    // Every text is marked, so that one the reload failed to replace differs from the Russian
    // table below.
    for (auto& s : loader->m_string)
        s = "marker";

    loader->setLocale (6);
    EXPECT_EQ (loader->m_locale, 6u);
    EXPECT_EQ (loader->getFont(), "Helvetica Neue");

    // A second load of the same table into a separate array gives the expected texts for all 25
    // ids. The array must hold at least as many strings as the limit passed to Load.
    juce::String russian[25];
    loader->Load (6, FLG_STR, russian, 25);

    for (uint32_t id = 0; id < 25; ++id)
        EXPECT_EQ (loader->getString (id), russian[id]) << id;

    EXPECT_EQ (loader->getString (TextId::errorHeadline), juce::String::fromUTF8 ("Произошла ошибка."));
    EXPECT_EQ (loader->m_lang[0], "English") << "the language names never change";
}

TEST_F (TxtLoaderTest, loadByIndexReadsThatLanguagesTable)
{
    // No environment is set here: Load is given the index of the table, so the language the loader
    // chose for itself does not matter.
    auto* loader = TxtLoader::getInstance();
    juce::String japanese[25];

    loader->Load (11, FLG_STR, japanese, 25);
    EXPECT_EQ (japanese[7], juce::String::fromUTF8 ("閉じる"));

    // Twelve languages have indices 0 to 11, so 12 is the first one without a table.
    juce::String untouchedSlots[2] = { "?", "?" };
    loader->Load (12, FLG_STR, untouchedSlots, 2);
    EXPECT_EQ (untouchedSlots[0], "?") << "an index past the list reads nothing";
}
