#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A text of a screen as a screen reader reads it: the window paints the
    screen's texts itself, and this component, placed over one of them and
    drawing nothing, is that text's static-text element. Hidden while empty.
*/
class ScreenText final : public juce::Component
{
public:
    ScreenText();

    void setText (const juce::String& newText, juce::Rectangle<int> area);
    const juce::String& getText() const noexcept { return text; }

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenText)
};
