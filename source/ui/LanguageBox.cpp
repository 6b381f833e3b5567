/*
 * Gives the language combo box its keyboard handling and its description for screen readers. Keys
 * that open the list are taken first, then printable characters jump to a matching name, and the
 * rest goes to juce::ComboBox. The accessibility handler reads text and popup state from the box
 * itself, so it keeps no copy that could go stale.
 */
#include "ui/LanguageBox.h"

namespace
{
    // The chosen language, as a screen reader reads the box's value.
    class ChosenLanguage final : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ChosenLanguage (juce::ComboBox& boxToUse)
            : box (boxToUse)
        {
        }

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return box.getText(); }
        void setValueAsString (const juce::String&) override {}

    private:
        juce::ComboBox& box;
    };

    class LanguageBoxHandler final : public juce::AccessibilityHandler
    {
    public:
        // The actions and the value object hold references to the box, which must therefore
        // outlive this handler.
        explicit LanguageBoxHandler (juce::ComboBox& boxToUse)
            : juce::AccessibilityHandler (
                boxToUse,
                juce::AccessibilityRole::comboBox,
                juce::AccessibilityActions()
                    .addAction (juce::AccessibilityActionType::press, [&boxToUse] { boxToUse.showPopup(); })
                    .addAction (juce::AccessibilityActionType::showMenu, [&boxToUse] { boxToUse.showPopup(); }),
                { std::make_unique<ChosenLanguage> (boxToUse) })
            , box (boxToUse)
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            // Expandable says the box can open; expanded or collapsed is worked out anew at each
            // query.
            auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
            return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
        }

    private:
        juce::ComboBox& box;
    };
} // namespace

//==============================================================================
LanguageBox::LanguageBox (const juce::String& name)
    : juce::ComboBox (name)
{
}

bool LanguageBox::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // Comparing with a bare key code matches Space and Return without modifiers only; Down opens
    // the list with Alt alone.
    if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey
        || (key.getKeyCode() == juce::KeyPress::downKey && mods.isAltDown() && ! mods.isCtrlDown()
            && ! mods.isShiftDown()))
    {
        if (! isPopupActive())
            showPopup();

        // Consumed even when the list is already open.
        return true;
    }

    const auto character = key.getTextCharacter();

    // Leaves out control characters, the space and shortcuts; without a match the key stays
    // unhandled.
    if (character > ' ' && ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown())
        return selectByFirstCharacter (character);

    return juce::ComboBox::keyPressed (key);
}

bool LanguageBox::selectByFirstCharacter (juce::juce_wchar character)
{
    const auto prefix = juce::String::charToString (character);
    const auto count = getNumItems();
    const auto current = getSelectedItemIndex();

    for (int step = 1; step <= count; ++step)
    {
        // Starts after the current item and wraps, reaching the current one last, so repeating a
        // letter cycles through its matches. With 12 items, index 11 goes on to 0, and so does -1
        // (nothing selected). An empty list skips the loop, so there is no division by zero.
        const auto index = (current + step + count) % count;

        if (getItemText (index).startsWithIgnoreCase (prefix))
        {
            // Listeners hear of the change later, after the key press has been handled.
            setSelectedItemIndex (index, juce::sendNotificationAsync);
            return true;
        }
    }

    return false;
}

std::unique_ptr<juce::AccessibilityHandler> LanguageBox::createAccessibilityHandler()
{
    return std::make_unique<LanguageBoxHandler> (*this);
}
