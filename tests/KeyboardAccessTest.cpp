// The whole update without a mouse, and every screen as a screen reader is
// told it: where the focus starts and how the keys move and press, and the
// accessibility elements of each screen in a few languages.

#include "support/DesktopWindow.h"
#include "support/UpdaterFixture.h"
#include "resources/Loader.h"
#include "ui/KeyboardFocus.h"
#include "ui/ScreenText.h"

namespace
{
    const juce::KeyPress tab (juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress escape (juce::KeyPress::escapeKey);
    const juce::KeyPress space (juce::KeyPress::spaceKey, {}, ' ');
    const juce::KeyPress enter (juce::KeyPress::returnKey);

    juce::KeyPress typed (juce::juce_wchar c) { return juce::KeyPress ((int) c, {}, c); }

    juce::String tableText (TextId id) { return TxtLoader::getInstance()->getString (id); }

    // One accessibility element as a screen reader gets it.
    struct AccessibleElement
    {
        juce::AccessibilityRole role;
        juce::String title, value;
        bool canPress;
    };

    std::vector<AccessibleElement> elementsOf (juce::AccessibilityHandler& window)
    {
        std::vector<AccessibleElement> elements;

        for (auto* child : window.getChildren())
        {
            auto* value = child->getValueInterface();
            elements.push_back ({ child->getRole(),
                                  child->getTitle(),
                                  value != nullptr ? value->getCurrentValueAsString() : juce::String(),
                                  child->getActions().contains (juce::AccessibilityActionType::press) });
        }

        return elements;
    }

    std::string roleName (juce::AccessibilityRole role)
    {
        switch (role)
        {
            case juce::AccessibilityRole::staticText:
                return "staticText";
            case juce::AccessibilityRole::button:
                return "button";
            case juce::AccessibilityRole::comboBox:
                return "comboBox";
            case juce::AccessibilityRole::progressBar:
                return "progressBar";
            default:
                return "role " + std::to_string ((int) role);
        }
    }

    std::string describeElements (const std::vector<AccessibleElement>& elements)
    {
        std::string s;

        for (auto& e : elements)
            s += roleName (e.role) + " '" + e.title.toStdString() + "' = '" + e.value.toStdString() + "'\n";

        return s;
    }
} // namespace

class KeyboardAccess : public UpdaterFixture
{
protected:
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

    bool press (const juce::KeyPress& key)
    {
        const auto used = component->keyPressed (key);
        pump();
        return used;
    }

    // A key as the window hands it on: to the control with the focus, then
    // up through its parents until one takes it.
    bool pressOnHolder (const juce::KeyPress& key)
    {
        auto* holder = component->getFocusHolder();
        const auto used = (holder != nullptr && holder->keyPressed (key)) || component->keyPressed (key);
        pump();
        return used;
    }

    static bool ringAround (const juce::Image& image, juce::Rectangle<int> control)
    {
        // Two pixels above the middle of the control's top edge.
        return image.getPixelAt (control.getCentreX(), control.getY() - 2) == juce::Colour (KeyboardFocus::ringColour);
    }

    juce::Image snapshot() { return component->createComponentSnapshot (component->getLocalBounds(), true, 1.0f); }
};

TEST_F (KeyboardAccess, EachScreenStartsWithTheFocusOnItsRightHandButton)
{
    struct Case
    {
        const char* screen;
        int state, packageValid;
        ZuvezButton* MainComponent::*button; // null: no control shows
    };

    for (auto t : { Case { "language", SEQ_SELECT_LANGUAGE, 1, &MainComponent::okButton },
                    Case { "how to update", SEQ_HOW_TO_UPDATE, 1, &MainComponent::cancelButton },
                    Case { "ready", SEQ_READY, 1, &MainComponent::okButton },
                    Case { "updating", SEQ_UPDATING, 1, nullptr },
                    Case { "complete", SEQ_COMPLETE, 1, &MainComponent::cancelButton },
                    Case { "error", SEQ_ERROR, 1, &MainComponent::cancelButton },
                    Case { "package error", SEQ_READY, 0, &MainComponent::cancelButton } })
    {
        SCOPED_TRACE (t.screen);
        // Another screen before, with the focus moved away from its start.
        auto& c = show (t.state == SEQ_READY ? SEQ_SELECT_LANGUAGE : SEQ_READY);
        press (tab);
        show (t.state, 0, t.packageValid);

        juce::Component* expected = t.button != nullptr ? (juce::Component*) (c.*(t.button)) : nullptr;
        EXPECT_EQ (c.getFocusHolder(), expected);

        // The ring is drawn around it and around nothing else.
        const auto image = snapshot();

        for (juce::Component* control : { (juce::Component*) c.okButton, (juce::Component*) c.cancelButton })
        {
            if (control->isVisible())
            {
                EXPECT_EQ (ringAround (image, control->getBounds()), control == expected) << control->getName();
            }
        }
    }
}

TEST_F (KeyboardAccess, TabAndShiftTabGoRoundTheVisibleControlsFromTheLanguageChoiceLeftToRight)
{
    auto& c = show (SEQ_SELECT_LANGUAGE);
    juce::Component* box = c.langCombo;
    juce::Component* cancel = c.cancelButton;
    juce::Component* ok = c.okButton;

    // The language choice takes the focus like every other control.
    EXPECT_TRUE (box->getWantsKeyboardFocus());

    for (auto* expected : { box, cancel, ok, box })
    {
        EXPECT_TRUE (press (tab));
        EXPECT_EQ (c.getFocusHolder(), expected);
        EXPECT_TRUE (ringAround (snapshot(), expected->getBounds())) << expected->getName();
    }

    for (auto* expected : { ok, cancel, box, ok })
    {
        EXPECT_TRUE (press (shiftTab));
        EXPECT_EQ (c.getFocusHolder(), expected);
    }

    // Two buttons on the ready screen, one on the not-recognised screen.
    show (SEQ_READY);
    EXPECT_EQ (c.getFocusHolder(), ok);
    press (tab);
    EXPECT_EQ (c.getFocusHolder(), cancel);
    press (tab);
    EXPECT_EQ (c.getFocusHolder(), ok);

    show (SEQ_HOW_TO_UPDATE);
    press (shiftTab);
    EXPECT_EQ (c.getFocusHolder(), cancel);

    // Nothing to go to while the transfer runs.
    show (SEQ_UPDATING);
    press (tab);
    EXPECT_EQ (c.getFocusHolder(), nullptr);
}

TEST_F (KeyboardAccess, SpaceAndReturnPressTheFocusedButtonAndEscapeLeaves)
{
    // Return on the language screen goes on, as OK does; Space on the ready
    // screen's Close leaves.
    writePackage (UpdPackage::build (110, { testpkg::block (100) }));
    auto& simulated = addMixer();
    simulated.plug (0x01000000, 0x0105);
    pump();
    auto& c = show (SEQ_SELECT_LANGUAGE);
    ASSERT_EQ (c.hidCtrl->attachState, 1);

    pressOnHolder (enter);
    ASSERT_EQ (sequence(), SEQ_READY);
    EXPECT_EQ (c.getFocusHolder(), c.okButton);

    press (tab);
    ASSERT_EQ (c.getFocusHolder(), c.cancelButton);
    pressOnHolder (space);
    EXPECT_EQ (quits, 1);

    // Escape presses the leave button on every screen that shows one, and
    // on the ready screen nothing reaches the mixer.
    for (auto t : { std::pair { SEQ_SELECT_LANGUAGE, 1 },
                    std::pair { SEQ_HOW_TO_UPDATE, 1 },
                    std::pair { SEQ_READY, 1 },
                    std::pair { SEQ_COMPLETE, 1 },
                    std::pair { SEQ_ERROR, 1 },
                    std::pair { SEQ_READY, 0 } })
    {
        SCOPED_TRACE (t.first);
        const auto before = quits;
        show (t.first, 0, t.second);
        EXPECT_TRUE (pressOnHolder (escape));
        EXPECT_EQ (quits, before + 1);
    }

    EXPECT_TRUE (simulated.inspect ([] (const MixerProtocol& p) { return p.getReports().empty(); }));

    // While the transfer runs no key does anything.
    const auto before = quits;
    show (SEQ_UPDATING);

    for (auto& key : { escape, enter, space, tab })
        pressOnHolder (key);

    EXPECT_EQ (quits, before);
    EXPECT_EQ (sequence(), SEQ_UPDATING);
}

TEST_F (KeyboardAccess, TheLanguageChoiceIsDrivenByTheArrowKeysAndByTyping)
{
    auto& c = show (SEQ_SELECT_LANGUAGE);
    press (tab);
    ASSERT_EQ (c.getFocusHolder(), c.langCombo);

    auto locale = [] { return (int) TxtLoader::getInstance()->m_locale; };

    // Typing goes to the next name that starts with the character, round
    // the end: Deutsch, then Español and English for "e".
    for (auto t : { std::pair { 'd', 2 }, std::pair { 'e', 3 }, std::pair { 'E', 0 }, std::pair { 'n', 5 } })
    {
        EXPECT_TRUE (pressOnHolder (typed ((juce::juce_wchar) t.first)));
        EXPECT_EQ (locale(), t.second) << t.first;
    }

    // The screen follows at once, its buttons and the window's title too.
    EXPECT_EQ (c.okButton->getButtonText(), tableText (TextId::ok));
    EXPECT_EQ (c.cancelButton->getButtonText(), tableText (TextId::cancel));
    EXPECT_EQ (c.langCombo->getText(), TxtLoader::getInstance()->getLang (5));

    EXPECT_TRUE (pressOnHolder (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (locale(), 6);
    EXPECT_TRUE (pressOnHolder (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (locale(), 5);

    // A character no name starts with changes nothing; the focus stays.
    pressOnHolder (typed ('q'));
    EXPECT_EQ (locale(), 5);
    EXPECT_EQ (c.getFocusHolder(), c.langCombo);
}

TEST_F (KeyboardAccess, TheLanguageListOpensWithSpaceReturnAndAltDown)
{
    auto& c = show (SEQ_SELECT_LANGUAGE);
    DesktopWindow window (c);
    press (tab);
    ASSERT_EQ (c.getFocusHolder(), c.langCombo);

    for (auto& key : { space, enter, juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::altModifier, 0) })
    {
        SCOPED_TRACE (key.getTextDescription());
        ASSERT_FALSE (c.langCombo->isPopupActive());
        // Asked at once: the list is a window of its own, and another
        // program's window taking the focus (tests run side by side on one
        // display) closes it as soon as messages run.
        ASSERT_EQ (c.getFocusHolder(), c.langCombo);
        EXPECT_TRUE (c.getFocusHolder()->keyPressed (key));
        EXPECT_TRUE (c.langCombo->isPopupActive());
        EXPECT_EQ (TxtLoader::getInstance()->m_locale, 0u); // opening chooses nothing
        // The closed list tells the box so from the message loop; under load
        // that can come late enough to close the next key's list, so wait
        // for the list to be gone before the next key.
        c.langCombo->hidePopup();
        ASSERT_TRUE (
            pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
        pump (200);
    }
}

//==============================================================================
class ScreenReader : public KeyboardAccess
{
protected:
    // The window's elements for the screen, after it was shown in the language.
    std::vector<AccessibleElement> elementsFor (int state, int language, int packageValid = 1)
    {
        show (state, language, packageValid);
        window->get().setName ({});
        component->updateCtrl();

        auto* handler = window->get().getAccessibilityHandler();

        if (handler == nullptr)
            return {};

        EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::window);
        EXPECT_EQ (handler->getTitle(), tableText (TextId::windowTitle));
        return elementsOf (*handler);
    }

    void SetUp() override
    {
        create();
        window = std::make_unique<DesktopWindow> (*component);
    }

    void TearDown() override { window.reset(); }

    std::unique_ptr<DesktopWindow> window;
};

TEST_F (ScreenReader, EveryScreenIsDescribedInItsLanguage)
{
    for (int language : { 0, 2, 6, 11 })
    {
        for (auto [state, packageValid] : { std::pair { SEQ_SELECT_LANGUAGE, 1 },
                                            std::pair { SEQ_HOW_TO_UPDATE, 1 },
                                            std::pair { SEQ_READY, 1 },
                                            std::pair { SEQ_UPDATING, 1 },
                                            std::pair { SEQ_COMPLETE, 1 },
                                            std::pair { SEQ_ERROR, 1 },
                                            std::pair { SEQ_HOW_TO_UPDATE, 0 } })
        {
            SCOPED_TRACE ("language " + std::to_string (language) + ", screen " + std::to_string (state)
                          + (packageValid == 0 ? " without a package" : ""));
            component->progress = 0.5;
            const auto elements = elementsFor (state, language, packageValid);
            const auto& placed = component->getPlacedTexts();
            ASSERT_FALSE (placed.empty());

            // The texts as drawn: the headline, then the rest in full.
            std::vector<AccessibleElement> expected {
                { juce::AccessibilityRole::staticText, placed.front().text.trim(), placed.front().text.trim(), false }
            };
            juce::String body;

            for (size_t i = 1; i < placed.size(); ++i)
                body << placed[i].text.trim() << "\n";

            if (body.isNotEmpty())
                expected.push_back ({ juce::AccessibilityRole::staticText, body.trim(), body.trim(), false });

            // The controls that show, with their captions.
            if (state == SEQ_SELECT_LANGUAGE)
                expected.push_back ({ juce::AccessibilityRole::comboBox,
                                      tableText (TextId::languageHeadline),
                                      TxtLoader::getInstance()->getLang ((uint32_t) language),
                                      true });

            if (state == SEQ_UPDATING)
                expected.push_back (
                    { juce::AccessibilityRole::progressBar, component->progressBar->getTitle(), "50%", false });

            for (auto* button : { component->cancelButton, component->okButton })
                if (button->isVisible())
                    expected.push_back ({ juce::AccessibilityRole::button, button->getButtonText(), {}, true });

            ASSERT_EQ (elements.size(), expected.size()) << describeElements (elements);

            for (size_t i = 0; i < expected.size(); ++i)
            {
                EXPECT_EQ (elements[i].role, expected[i].role) << describeElements (elements);
                EXPECT_EQ (elements[i].title, expected[i].title) << describeElements (elements);
                EXPECT_EQ (elements[i].value, expected[i].value) << describeElements (elements);
                EXPECT_EQ (elements[i].canPress, expected[i].canPress) << describeElements (elements);
            }

            // The captions are the screen's own words, in its language.
            if (state == SEQ_READY && packageValid == 1)
            {
                EXPECT_EQ (elements[2].title, tableText (TextId::close));
                EXPECT_EQ (elements[3].title, tableText (TextId::start));
            }
        }
    }
}

TEST_F (ScreenReader, TheErrorScreenIsReadInFullAndEveryChangeOfScreenIsAnnounced)
{
    for (int language : { 0, 6 })
    {
        elementsFor (SEQ_READY, language);
        const auto elements = elementsFor (SEQ_ERROR, language);
        ASSERT_EQ (elements.size(), 3u) << describeElements (elements);

        // The error, then each of the steps, whole.
        EXPECT_EQ (elements[0].title, tableText (TextId::errorHeadline));

        for (size_t i = 1; i < component->getPlacedTexts().size(); ++i)
            EXPECT_TRUE (elements[1].title.contains (component->getPlacedTexts()[i].text.trim()))
                << component->getPlacedTexts()[i].text;

        EXPECT_TRUE (elements[1].title.contains (tableText (TextId::restartStep)));
        EXPECT_EQ (component->lastAnnouncement, elements[0].title + "\n" + elements[1].title);
    }

    // A change of language on the same screen is no new screen.
    elementsFor (SEQ_SELECT_LANGUAGE, 0);
    const auto announced = component->lastAnnouncement;
    EXPECT_TRUE (announced.startsWith (tableText (TextId::languageHeadline)));
    elementsFor (SEQ_SELECT_LANGUAGE, 2);
    EXPECT_EQ (component->lastAnnouncement, announced);
}

TEST_F (ScreenReader, ThePressActionPressesTheButtons)
{
    // OK goes on; with no mixer, to the screen that says how to start it.
    show (SEQ_SELECT_LANGUAGE);
    auto* ok = component->okButton->getAccessibilityHandler();
    ASSERT_NE (ok, nullptr);
    EXPECT_TRUE (ok->getActions().invoke (juce::AccessibilityActionType::press));
    pump();
    EXPECT_EQ (sequence(), SEQ_HOW_TO_UPDATE);

    auto* close = component->cancelButton->getAccessibilityHandler();
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->getTitle(), tableText (TextId::close));
    EXPECT_TRUE (close->getActions().invoke (juce::AccessibilityActionType::press));
    pump();
    EXPECT_EQ (quits, 1);
}
