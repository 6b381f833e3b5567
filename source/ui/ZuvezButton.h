#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class BtnLookAndFeel;

//==============================================================================
/** A push button whose caption typeface, style and justification can be set,
    painted through its own BtnLookAndFeel.
*/
class ZuvezButton final : public juce::Button
{
public:
    explicit ZuvezButton (const juce::String& name);
    ~ZuvezButton() override;

    void setButtonText (const juce::String& text);
    void setZuvez (juce::Justification newJustification);
    void setFont (const juce::String& typefaceName);
    void setStyle (int& styleFlags);

    /** The caption's JUCE height per pixel of its specified height: above 1
        for a substitute family whose em is small for its height. */
    void setHeightFactor (float factor);

    const juce::String& getFontName() const noexcept { return fontName; }
    int getStyle() const noexcept { return style; }

    /** Space and Return press the button that has the focus, as on a desktop
        dialog; a key already held when the focus came stays unanswered until
        it is let go, so a held key never presses the next screen's button. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** A new screen shows this button with the focus: Space or Return held
        now is left unanswered until it is let go. */
    void ignorePressKeysHeldNow();
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType cause) override;

protected:
    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    BtnLookAndFeel* btnLookAndFeel = nullptr;
    juce::Justification justification { juce::Justification::centred };
    juce::String fontName { juce::Font::getDefaultSansSerifFontName() };
    int style = 0;
    float heightFactor = 1.0f;
    bool pressKeyHeldSinceFocus = false;
    juce::uint32 heldPressKeyLetGoAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZuvezButton)
};
