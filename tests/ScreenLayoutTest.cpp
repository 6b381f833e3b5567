/*
 * Puts the component into a state by setting its members directly, has it lay itself out, and
 * compares the result with boxes worked out here from plain numbers. The expected screen is a list
 * of Paragraphs: English is checked glyph by glyph against the framework's own arrangement, while
 * languages whose font may be replaced are checked by text, box and line pitch. The language lives
 * in the shared TxtLoader, and fill and text read whichever is current. So show has to run before
 * the expected paragraphs are built.
 */
#include "support/UpdaterFixture.h"
#include "resources/Loader.h"
#include "resources/Table.h"
#include "ui/FontResolver.h"
#include "support/GlyphCoverage.h"

namespace
{
    // One block of text in the component's coordinates. size is the font height and also the
    // expected distance between baselines, style holds juce::Font flags (0 plain, 1 bold), and
    // lines is the most lines the text may be broken into.
    struct Paragraph
    {
        juce::String text;
        float size;
        int style;
        float x, y, width, height;
        int lines;
    };

    juce::String fontFor (int language)
    {
        return FontResolver::resolve (TxtLoader::getInstance()->getFont ((uint32_t) language), language);
    }

    // Needs at least one glyph; for an empty arrangement the index would be -1.
    float bottomOfLastGlyph (juce::GlyphArrangement& g)
    {
        return g.getGlyph (g.getNumGlyphs() - 1).getBounds().getBottom();
    }

    // All paragraphs go into one arrangement in order, because the component's textLayout numbers
    // its glyphs through the whole screen too. Text that does not fit its lines may be squeezed to
    // 0.7 of its width, so both sides need the same limit.
    juce::GlyphArrangement arrange (int language, const std::vector<Paragraph>& paragraphs)
    {
        juce::GlyphArrangement g;

        for (auto& p : paragraphs)
            g.addFittedText (juce::Font (fontFor (language), p.size, p.style),
                             p.text,
                             p.x,
                             p.y,
                             p.width,
                             p.height,
                             juce::Justification::topLeft,
                             p.lines,
                             0.7f);

        return g;
    }

    // The characters as laid out, for messages and searches. Wrapping can change the spaces and
    // line breaks, so a caller looking for a long text strips them from both sides first.
    juce::String textOf (juce::GlyphArrangement& g)
    {
        juce::String s;

        for (int i = 0; i < g.getNumGlyphs(); ++i)
            s += juce::String::charToString (g.getGlyph (i).getCharacter());

        return s;
    }

    // Every glyph where the layout rules put it: the same glyphs, at the same places.
    void expectSameLayout (juce::GlyphArrangement& actual, juce::GlyphArrangement& expected, const char* what)
    {
        // Checked first, so that the loop stays within both arrangements. A failed assertion
        // leaves only this function; the calling test goes on.
        ASSERT_EQ (actual.getNumGlyphs(), expected.getNumGlyphs()) << what << "\n"
                                                                   << textOf (actual) << "\n"
                                                                   << textOf (expected);

        for (int i = 0; i < actual.getNumGlyphs(); ++i)
        {
            const auto& a = actual.getGlyph (i);
            const auto& e = expected.getGlyph (i);
            ASSERT_EQ (a.getCharacter(), e.getCharacter()) << what << " glyph " << i;
            // Stops at the first glyph that is off, as one shifted glyph usually shifts all that
            // follow it on the line.
            ASSERT_NEAR (a.getLeft(), e.getLeft(), 0.01f) << what << " glyph " << i;
            ASSERT_NEAR (a.getBaselineY(), e.getBaselineY(), 0.01f) << what << " glyph " << i;
        }
    }

    // The paragraphs were placed in the boxes the layout rules give, with
    // their texts, and the lines of each follow each other at its font size:
    // the pitch of the named typeface, whatever family stands in for it.
    void expectPlacedAs (MainComponent& c, const std::vector<Paragraph>& expected, const char* what)
    {
        const auto& placed = c.getPlacedTexts();
        ASSERT_EQ (placed.size(), expected.size()) << what;

        for (size_t i = 0; i < placed.size(); ++i)
        {
            const auto& e = expected[i];
            EXPECT_EQ (placed[i].text, e.text) << what << " paragraph " << i;
            EXPECT_EQ (placed[i].box, juce::Rectangle<float> (e.x, e.y, e.width, e.height))
                << what << " paragraph " << i;

            // Negative means that no glyph of this paragraph has been seen yet, so the gap between
            // two paragraphs is not taken for a line pitch.
            float previous = -1.0f;

            for (int g = placed[i].firstGlyph; g < placed[i].firstGlyph + placed[i].numGlyphs; ++g)
            {
                const auto baseline = c.textLayout.getGlyph (g).getBaselineY();

                // A changed baseline marks a new line. At size 13 it must lie 13 further down,
                // although the boxes allow 16 for each line.
                if (previous >= 0.0f && baseline != previous)
                {
                    EXPECT_NEAR (baseline - previous, e.size, 0.01f) << what << " paragraph " << i << " glyph " << g;
                }

                previous = baseline;
            }
        }
    }

    // Fills the %s places of a text in the order given, up to three. Word order differs between
    // languages, so the caller passes the names in the order the current language's format wants
    // them. Missing arguments are read as empty strings, and arguments beyond the format's places
    // are ignored.
    juce::String fill (TextId id, std::initializer_list<const char*> args)
    {
        auto format = TxtLoader::getInstance()->getString (id).toStdString();
        std::vector<const char*> a (args);
        char buffer[1024];
        std::snprintf (buffer,
                       sizeof (buffer),
                       format.c_str(),
                       a.size() > 0 ? a[0] : "",
                       a.size() > 1 ? a[1] : "",
                       a.size() > 2 ? a[2] : "");
        return juce::String::fromUTF8 (buffer);
    }

    juce::String text (TextId id) { return TxtLoader::getInstance()->getString (id); }
} // namespace

class ScreenLayout : public UpdaterFixture
{
protected:
    // Creates the component on the first call and uses it again after that, so what a test sets on
    // it stays for later calls. Language, package flag and state are set before resized, which
    // lays the screen out from them. No transition runs: the state is simply written.
    MainComponent& show (int state, int language = 0, int packageValid = 1)
    {
        if (component == nullptr)
            create();

        TxtLoader::getInstance()->setLocale ((uint32_t) language);
        component->packageValid = packageValid;
        component->sequence = state;
        component->resized();
        return *component;
    }

    // The three update-mode steps, placed as the rules say for the language.
    static std::vector<Paragraph> howToUpdate (int language, float y, int s, int l1, int l2, bool cjkOrder)
    {
        // The Chinese, Japanese and Korean texts name the buttons before the mixer.
        const auto step2 = cjkOrder ? fill (TextId::updateModeStep, { "BACK", "PARAMETER1 LEFT", "KVX-V47" })
                                    : fill (TextId::updateModeStep, { "KVX-V47", "BACK", "PARAMETER1 LEFT" });
        const auto size = (float) s;
        juce::ignoreUnused (language);

        // Each step moves down by its lines times the font size plus 3, while its box is 16 high
        // per line. English with y 20, size 13 and 2 and 3 lines: 36, then 36 + 26 + 3 = 65, then
        // 65 + 39 + 3 = 107.
        return { { fill (TextId::connectStep, { "KVX-V47" }), size, 0, 105, y + 16, 306, 16.0f * (float) l1, l1 },
                 { step2, size, 0, 105, y + 16 + (float) (l1 * s + 3), 306, 16.0f * (float) l2, l2 },
                 { text (TextId::restartStep), size, 0, 105, y + 16 + (float) (l1 * s + 3 + l2 * s + 3), 306, 16, 1 } };
    }
};

TEST_F (ScreenLayout, HowToUpdateStepsByLanguage)
{
    struct Case
    {
        int language;
        int size;
        int l1, l2;
        float y1, y2, y3;
    };

    // English, Japanese, Korean and both Chinese: the steps' places differ by
    // font size and line counts.
    for (auto t : { Case { 0, 13, 2, 3, 36, 65, 107 },
                    Case { 11, 10, 2, 3, 36, 59, 92 },
                    Case { 10, 13, 1, 2, 36, 52, 81 },
                    Case { 8, 10, 1, 2, 36, 49, 72 },
                    Case { 9, 10, 1, 2, 36, 49, 72 } })
    {
        auto& c = show (SEQ_HOW_TO_UPDATE, t.language);

        auto paragraphs = howToUpdate (t.language, 20, t.size, t.l1, t.l2, t.language >= 8);
        // The places are also written out in the table, so a mistake in howToUpdate's sums shows
        // here and is not taken for one of the screen.
        ASSERT_FLOAT_EQ (paragraphs[0].y, t.y1);
        ASSERT_FLOAT_EQ (paragraphs[1].y, t.y2);
        ASSERT_FLOAT_EQ (paragraphs[2].y, t.y3);
        // The headline's one line of 16 starts at 20, which is why the steps begin at 36. It goes
        // to the front because the paragraphs are compared in order.
        paragraphs.insert (paragraphs.begin(),
                           { fill (TextId::notRecognised, { "KVX-V47" }), 13, 1, 105, 20, 306, 16, 1 });
        expectPlacedAs (c, paragraphs, "how to update");

        // English is drawn in its named typeface's metric twin: glyph for glyph
        // what the framework lays out at the specified sizes.
        if (t.language == 0)
        {
            auto expected = arrange (t.language, paragraphs);
            expectSameLayout (c.textLayout, expected, "how to update");
        }

        EXPECT_FALSE (c.okButton->isVisible());
        EXPECT_TRUE (c.cancelButton->isVisible());
        // A lone button stands at the right: 306 + 100 and 136 + 20 leave a margin of 20 in the
        // window of 426 by 176.
        EXPECT_EQ (c.cancelButton->getBounds(), juce::Rectangle<int> (306, 136, 100, 20));
        EXPECT_EQ (c.cancelButton->getButtonText(), text (TextId::close));
    }
}

TEST_F (ScreenLayout, AMixerThisUserMayNotOpenAddsOneParagraphBelowTheStepsInEveryLanguage)
{
    for (int language = 0; language < numLanguages; ++language)
    {
        SCOPED_TRACE (language);
        auto& c = show (SEQ_HOW_TO_UPDATE, language);
        // A copy, kept from before the node is denied, since updateCtrl lays the texts out again.
        const auto steps = c.getPlacedTexts();
        ASSERT_FALSE (steps.empty());

        // A node name here stands for a mixer that was found but may not be opened. The state
        // stays the same, and updateCtrl alone has to bring the extra paragraph in.
        c.hidCtrl->deniedNode = "/dev/hidraw7";
        c.updateCtrl();
        const auto& placed = c.getPlacedTexts();

        // The steps stay where they were; one paragraph follows them.
        ASSERT_EQ (placed.size(), steps.size() + 1);

        for (size_t i = 0; i < steps.size(); ++i)
        {
            EXPECT_EQ (placed[i].text, steps[i].text) << i;
            EXPECT_EQ (placed[i].box, steps[i].box) << i;
        }

        // It names the mixer and the rule, starts within the last step's
        // one-line box and below its first line, and spans the width left
        // of the button.
        const auto& last = placed.back();
        const auto& lastStep = steps.back().box;
        const auto line = fill (TextId::permission, { "KVX-V47", ProductFacts::udevRuleName });
        EXPECT_EQ (last.text, line);
        EXPECT_TRUE (line.contains (ProductFacts::udevRuleName));
        EXPECT_EQ (last.box.getX(), 20.0f);
        // 20 + 276 = 296, which keeps 10 clear of the button at 306.
        EXPECT_EQ (last.box.getWidth(), 276.0f);
        // 10 is the smallest font size the steps use, so the paragraph begins below the last
        // step's text in every language.
        EXPECT_GE (last.box.getY(), lastStep.getY() + 10.0f);
        EXPECT_LE (last.box.getY(), lastStep.getBottom());
        EXPECT_GE (last.box.getHeight(), 16.0f);
        // Between one and three lines of 16.
        EXPECT_LE (last.box.getHeight(), 48.0f);

        if (language == 0)
        {
            // English: 13 below the third step at 107, in three lines of 16.
            EXPECT_EQ (last.box, juce::Rectangle<float> (20, 123, 276, 48));
            // The place follows the rule of the steps: 107 + 13 + 3 = 123. The three lines end at
            // 123 + 48 = 171, inside the window's 176.
            auto expected = arrange (language, { { line, 13, 0, 20, 123, 276, 48, 3 } });
            juce::GlyphArrangement drawn;

            // textLayout holds the whole screen, so only this paragraph's range of glyphs is
            // copied out to be compared.
            for (int i = last.firstGlyph; i < last.firstGlyph + last.numGlyphs; ++i)
                drawn.addGlyph (c.textLayout.getGlyph (i));

            expectSameLayout (drawn, expected, "how to update, no permission");
        }

        // The paragraph fits: nothing cut, nothing under the button or off the window.
        EXPECT_TRUE (textOf (c.textLayout).removeCharacters (" \n").endsWith (line.removeCharacters (" \n")))
            << textOf (c.textLayout);
        const auto button = c.cancelButton->getBounds().toFloat();

        for (int i = 0; i < c.textLayout.getNumGlyphs(); ++i)
        {
            // Taken glyph by glyph: a box around the whole text would also cover the empty ends of
            // short lines and could touch the button where nothing is drawn.
            const auto box = c.textLayout.getBoundingBox (i, 1, true);
            EXPECT_FALSE (box.intersects (button)) << i;
            EXPECT_LE (box.getBottom(), 176.0f) << i;
            EXPECT_LE (box.getRight(), 426.0f) << i;
        }

        // The component is used again for the next language, whose steps must be recorded without
        // the extra paragraph.
        c.hidCtrl->deniedNode = {};
    }
}

TEST_F (ScreenLayout, ErrorScreenPutsTheStepsUnderTheMessage)
{
    auto& c = show (SEQ_ERROR);

    auto paragraphs = howToUpdate (0, 20, 13, 2, 3, false);
    // The message may use all the height that is left, 176 - 20 = 156, or 156 / 13 = 12 lines. Its
    // box therefore overlaps those of the steps, which keep their own places from 36 on.
    paragraphs.insert (paragraphs.begin(), { text (TextId::errorHeadline) + "\n", 13, 0, 105, 20, 306, 156, 12 });
    auto expected = arrange (0, paragraphs);
    expectSameLayout (c.textLayout, expected, "error");
    // Both layouts take their text from the same table; the literal shows that the table has the
    // right one.
    EXPECT_TRUE (textOf (c.textLayout).startsWith ("An error has occurred."));

    EXPECT_FALSE (c.okButton->isVisible());
    EXPECT_EQ (c.cancelButton->getButtonText(), "OK");
    EXPECT_EQ (c.cancelButton->getBounds(), juce::Rectangle<int> (306, 136, 100, 20));
}

TEST_F (ScreenLayout, ReadyScreenShowsBothVersionsAndTheRussianInstructionLower)
{
    for (int language : { 0, 6 })
    {
        auto& c = show (SEQ_SELECT_LANGUAGE, language);
        // The first show is there to get the component. The versions have to be set before the
        // second one, which lays out the screen that is compared.
        c.currentVersion = 105;
        c.updateVersion = 110;
        show (SEQ_READY, language);

        // The Russian instruction starts 15 lower and may take three lines, a box of 3 x 16 = 48;
        // the English one has two, a box of 32.
        const float startY = language == 6 ? 51.0f : 36.0f;
        const int lines = language == 0 ? 2 : 3;
        const auto fontSize = 13.0f;

        std::vector<Paragraph> paragraphs {
            { fill (TextId::readyHeadline, { "KVX-V47" }) + "\n\n", 13, 1, 20, 20, 386, 156, 12 },
            { fill (TextId::updateModeInstruction, { "KVX-V47", "BACK", "PARAMETER1 LEFT" }),
              fontSize,
              0,
              40,
              startY,
              366,
              16.0f * (float) lines,
              lines }
        };

        auto expected = arrange (language, paragraphs);
        // The versions have no fixed place: they start 5 below the last glyph of the instruction,
        // so the first two paragraphs are arranged alone to measure it.
        const float versionsY = bottomOfLastGlyph (expected) + 5.0f;

        char versions[256];
        // The two formats are joined before they are filled, so the arguments run through both:
        // 105 gives 1 and 5, shown as 1.05, and 110 gives 1 and 10, shown as 1.10.
        std::snprintf (versions,
                       sizeof (versions),
                       (text (TextId::currentVersion) + "\n" + text (TextId::updateVersion)).toRawUTF8(),
                       1,
                       5,
                       1,
                       10);
        // Takes the height left above 176 and as many whole lines of 13 as fit into it.
        paragraphs.push_back ({ juce::String::fromUTF8 (versions),
                                fontSize,
                                0,
                                60,
                                versionsY,
                                366,
                                176 - versionsY,
                                (int) ((176 - versionsY) / 13) });

        if (language == 0)
        {
            auto all = arrange (language, paragraphs);
            expectSameLayout (c.textLayout, all, "ready en");
        }
        else
        {
            // Russian: the versions follow the instruction as it is drawn.
            auto& placed = c.getPlacedTexts();
            ASSERT_EQ (placed.size(), 3u);
            const auto y =
                c.textLayout.getBoundingBox (placed[1].firstGlyph + placed[1].numGlyphs - 1, 1, true).getBottom()
                + 5.0f;
            // Replaces the place measured in the framework's arrangement. expectPlacedAs compares
            // boxes exactly, so y has to come from the glyphs the component itself drew.
            paragraphs[2].y = y;
            paragraphs[2].height = 176 - y;
            expectPlacedAs (c, paragraphs, "ready ru");
        }

        if (language == 0)
        {
            EXPECT_TRUE (textOf (c.textLayout).contains ("Current Version: Ver. 1.05"));
            EXPECT_TRUE (textOf (c.textLayout).contains ("Update Version : Ver. 1.10"));
        }

        EXPECT_EQ (c.okButton->getButtonText(), text (TextId::start));
        EXPECT_EQ (c.okButton->getBounds(), juce::Rectangle<int> (306, 136, 100, 20));
        EXPECT_EQ (c.cancelButton->getButtonText(), text (TextId::close));
        // With two buttons this one moves to the left: 196 + 100 leaves a gap of 10 before 306.
        EXPECT_EQ (c.cancelButton->getBounds(), juce::Rectangle<int> (196, 136, 100, 20));
    }
}

TEST_F (ScreenLayout, PackageErrorScreenInEveryLaterState)
{
    // An invalid package takes precedence over each of these states: the one message replaces the
    // state's own text, and a single OK button remains.
    for (int state : { SEQ_HOW_TO_UPDATE, SEQ_READY, SEQ_UPDATING, SEQ_COMPLETE, SEQ_ERROR })
    {
        auto& c = show (state, 0, 0);
        auto expected = arrange (0, { { text (TextId::packageError), 13, 0, 105, 20, 301, 156, 12 } });
        expectSameLayout (c.textLayout, expected, "package error");

        EXPECT_FALSE (c.okButton->isVisible()) << state;
        EXPECT_FALSE (c.langCombo->isVisible()) << state;
        EXPECT_TRUE (c.cancelButton->isVisible()) << state;
        EXPECT_EQ (c.cancelButton->getButtonText(), "OK") << state;
        EXPECT_EQ (c.cancelButton->getBounds(), juce::Rectangle<int> (306, 136, 100, 20)) << state;
        // The bar alone still follows the state.
        EXPECT_EQ (c.progressBar->isVisible(), state == SEQ_UPDATING) << state;
    }
}

TEST_F (ScreenLayout, ControlsByState)
{
    // The texts are null where the button is hidden and are compared only where it is shown.
    struct Case
    {
        int state;
        bool ok;
        const char* okText;
        bool cancel;
        const char* cancelText;
        bool combo, bar;
    };

    const Case cases[] {
        { SEQ_SELECT_LANGUAGE, true, "OK", true, "Cancel", true, false },
        { SEQ_HOW_TO_UPDATE, false, nullptr, true, "Close", false, false },
        { SEQ_READY, true, "Start", true, "Close", false, false },
        { SEQ_UPDATING, false, nullptr, false, nullptr, false, true },
        { SEQ_COMPLETE, false, nullptr, true, "OK", false, false },
        { SEQ_ERROR, false, nullptr, true, "OK", false, false },
    };

    for (auto& t : cases)
    {
        auto& c = show (t.state);
        EXPECT_EQ (c.okButton->isVisible(), t.ok) << t.state;
        EXPECT_EQ (c.cancelButton->isVisible(), t.cancel) << t.state;
        EXPECT_EQ (c.langCombo->isVisible(), t.combo) << t.state;
        EXPECT_EQ (c.progressBar->isVisible(), t.bar) << t.state;

        if (t.ok)
        {
            EXPECT_EQ (c.okButton->getButtonText(), t.okText) << t.state;
            EXPECT_EQ (c.okButton->getBounds(), juce::Rectangle<int> (306, 136, 100, 20)) << t.state;
        }

        if (t.cancel)
        {
            EXPECT_EQ (c.cancelButton->getButtonText(), t.cancelText) << t.state;
            EXPECT_EQ (c.cancelButton->getBounds().getX(), t.ok ? 196 : 306) << t.state;
        }

        // Selector and bar share one place and keep it while hidden; no state in the table shows
        // both.
        EXPECT_EQ (c.langCombo->getBounds(), juce::Rectangle<int> (20, 78, 386, 20));
        EXPECT_EQ (c.progressBar->getBounds(), juce::Rectangle<int> (20, 78, 386, 20));
    }
}

TEST_F (ScreenLayout, LanguageScreenAndALanguageChangeReCaptionEverything)
{
    juce::Component window;
    auto& c = show (SEQ_SELECT_LANGUAGE, 0);
    window.addAndMakeVisible (c);
    // The title is set as the parent's name, and during show the component had no parent yet, so
    // the controls are updated once more.
    c.updateCtrl();

    auto first = arrange (0, { { text (TextId::languageHeadline) + "\n\n", 13, 1, 20, 20, 386, 156, 12 } });
    // The request starts right at the bottom of the headline's last glyph, without the 5 added on
    // the ready screen, so the headline is arranged alone first to find it.
    const float y = bottomOfLastGlyph (first);
    auto expected =
        arrange (0,
                 { { text (TextId::languageHeadline) + "\n\n", 13, 1, 20, 20, 386, 156, 12 },
                   { text (TextId::languageRequest), 13, 0, 40, y, 366, 176 - y, (int) ((176 - y) / 13) } });
    expectSameLayout (c.textLayout, expected, "language screen");
    EXPECT_EQ (window.getName(), "Updater Program");
    // Ids are the language's number plus 1, because a juce::ComboBox uses 0 for no selection. Id 3
    // therefore selects language 2, German.
    EXPECT_EQ (c.langCombo->getSelectedId(), 1);

    // Picking German in the selector changes the captions and the title at once.
    c.langCombo->setSelectedId (3, juce::sendNotificationSync);
    // The synchronous notification has run the change before setSelectedId returns, so no message
    // loop is needed in between.
    EXPECT_EQ (TxtLoader::getInstance()->m_locale, 2u);
    EXPECT_EQ (c.okButton->getButtonText(), text (TextId::ok));
    EXPECT_EQ (c.cancelButton->getButtonText(), text (TextId::cancel));
    // text reads the table in the current language, so the equality above would also hold if both
    // were still English. The literal rules that out, as it does for the title.
    EXPECT_NE (c.cancelButton->getButtonText(), "Cancel");
    EXPECT_EQ (window.getName(), text (TextId::windowTitle));
    EXPECT_NE (window.getName(), "Updater Program");
    EXPECT_EQ (c.okButton->getFontName(), fontFor (2));

    // window is destroyed before the fixture's component, so the component is taken out of it
    // first.
    window.removeChildComponent (&c);
}

TEST_F (ScreenLayout, TheClosedLanguageBoxShowsEachNameInItsOwnFont)
{
    for (int language : { 0, 6, 8, 9, 10, 11 })
    {
        auto& c = show (SEQ_SELECT_LANGUAGE, language);

        juce::Label* label = nullptr;
        // A ComboBox draws its closed text with a child Label and has no accessor for it, so it is
        // looked up by type.
        for (auto* child : c.langCombo->getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                label = l;

        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getText(), TxtLoader::getInstance()->getLang ((uint32_t) language));
        EXPECT_EQ (label->getFont().getTypefaceName(), fontFor (language)) << language;
        // Returns the characters the font lacks; an empty string means that the whole name can be
        // drawn.
        EXPECT_EQ (GlyphCoverage::findMissing (label->getFont().getTypefaceName(), label->getText(), juce::Font::plain),
                   juce::String())
            << language;
    }
}

TEST_F (ScreenLayout, ChineseJapaneseAndKoreanReadyScreensPutTheButtonNamesFirst)
{
    for (int language : { 8, 9, 10, 11 })
    {
        auto& c = show (SEQ_SELECT_LANGUAGE, language);
        c.currentVersion = 105;
        c.updateVersion = 110;
        show (SEQ_READY, language);

        // Korean keeps size 13; Japanese and both Chinese use 10.
        const float size = language == 10 ? 13.0f : 10.0f;
        char versions[256];
        std::snprintf (versions,
                       sizeof (versions),
                       (text (TextId::currentVersion) + "\n" + text (TextId::updateVersion)).toRawUTF8(),
                       1,
                       5,
                       1,
                       10);

        // The zeros of the versions paragraph are filled in below, once the drawn instruction
        // shows where it ends. Its line count may stay 0, as expectPlacedAs does not look at it.
        std::vector<Paragraph> paragraphs {
            { fill (TextId::readyHeadline, { "KVX-V47" }) + "\n\n", 13, 1, 20, 20, 386, 156, 12 },
            { fill (TextId::updateModeInstruction, { "BACK", "PARAMETER1 LEFT", "KVX-V47" }),
              size,
              0,
              40,
              36,
              366,
              32,
              2 },
            { juce::String::fromUTF8 (versions), size, 0, 60, 0, 366, 0, 0 }
        };

        auto& placed = c.getPlacedTexts();
        ASSERT_EQ (placed.size(), 3u) << language;
        paragraphs[2].y =
            c.textLayout.getBoundingBox (placed[1].firstGlyph + placed[1].numGlyphs - 1, 1, true).getBottom() + 5.0f;
        paragraphs[2].height = 176 - paragraphs[2].y;
        expectPlacedAs (c, paragraphs, "ready");

        // The expected texts come from the same formats, so the outcome is looked at by itself:
        // BACK stands in its brackets, and the second button is named before the mixer.
        EXPECT_TRUE (placed[1].text.contains ("[BACK]")) << language;
        EXPECT_LT (placed[1].text.indexOf ("PARAMETER1 LEFT"), placed[1].text.indexOf ("KVX-V47")) << language;
        EXPECT_TRUE (placed[2].text.contains ("1.05") && placed[2].text.contains ("1.10")) << language;
        EXPECT_EQ (c.okButton->getButtonText(), text (TextId::start));
        EXPECT_EQ (c.cancelButton->getButtonText(), text (TextId::close));
    }
}

TEST_F (ScreenLayout, ATextNamingTheMixerTwiceShowsTheNameTwice)
{
    struct Case
    {
        int state;
        // The index into the loader's m_string, where the test overwrites the entry.
        uint32_t id;
    };

    // Every text the name goes into as its only argument.
    for (auto t : { Case { SEQ_READY, 12 },
                    Case { SEQ_UPDATING, 15 },
                    Case { SEQ_COMPLETE, 17 },
                    Case { SEQ_HOW_TO_UPDATE, 20 },
                    Case { SEQ_HOW_TO_UPDATE, 21 } })
    {
        auto& c = show (t.state);
        // Written once show has set the language and then laid out again, since show's own layout
        // used the table's text. The second %s has to receive the name too, although the text
        // takes a single argument.
        TxtLoader::getInstance()->m_string[t.id] = "%s, again %s.";
        c.updateCtrl();

        bool found = false;

        // Only the start is compared, because a screen may add line breaks after its text, as the
        // headlines do.
        for (auto& placed : c.getPlacedTexts())
            found = found || placed.text.startsWith ("KVX-V47, again KVX-V47.");

        EXPECT_TRUE (found) << "text " << t.id;

        // Back to the table's text for the next case.
        TxtLoader::getInstance()->setLocale (1);
        TxtLoader::getInstance()->setLocale (0);
    }
}
