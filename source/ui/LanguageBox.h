#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The language selector: a combo box that opens from the keyboard as a
    desktop one does (Space, Return, Alt+Down), steps through the languages
    with the arrow keys, jumps to a language by the first letter of its name,
    and tells a screen reader that it is the language choice, with the chosen
    language as its value.
*/
class LanguageBox final : public juce::ComboBox
{
public:
    explicit LanguageBox (const juce::String& name);

    bool keyPressed (const juce::KeyPress& key) override;

    /** The next language after the chosen one whose name starts with the
        character, round the end; false when no name does. */
    bool selectByFirstCharacter (juce::juce_wchar character);

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LanguageBox)
};
