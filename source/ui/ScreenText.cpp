/*
 * Gives a screen reader the text of a component that paints nothing itself. The handler and its
 * value object both refer back to the ScreenText and read getText() at each query, so neither
 * keeps a copy that could go stale.
 */
#include "ui/ScreenText.h"

namespace
{
    class TextValue final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit TextValue (const ScreenText& owner)
            : screenText (owner)
        {
        }

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return screenText.getText(); }
        // Does nothing, in keeping with isReadOnly(): the text changes through
        // ScreenText::setText() alone.
        void setValueAsString (const juce::String&) override {}

    private:
        const ScreenText& screenText;
    };

    class StaticTextHandler final : public juce::AccessibilityHandler
    {
    public:
        explicit StaticTextHandler (ScreenText& owner)
            : juce::AccessibilityHandler (owner,
                                          juce::AccessibilityRole::staticText,
                                          {},
                                          { std::make_unique<TextValue> (owner) })
            , screenText (owner)
        {
        }

        // The text serves as the element's name as well as its value, so no separate title has to
        // be kept in step with it.
        juce::String getTitle() const override { return screenText.getText(); }

    private:
        const ScreenText& screenText;
    };
} // namespace

//==============================================================================
ScreenText::ScreenText()
{
    // The window's own painting shows the text; clicks go to the window.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setVisible (false);
}

void ScreenText::setText (const juce::String& newText, juce::Rectangle<int> area)
{
    text = newText;
    setBounds (area);
    // An empty text hides the component, and a later non-empty one shows it again.
    setVisible (text.isNotEmpty());
}

std::unique_ptr<juce::AccessibilityHandler> ScreenText::createAccessibilityHandler()
{
    return std::make_unique<StaticTextHandler> (*this);
}
