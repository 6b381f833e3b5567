#include "ui/ZuvezButton.h"

#include "ui/CustomLookAndFeel.h"

namespace
{
    constexpr int buttonColourId = 0x1000100; // juce::TextButton::buttonColourId
    constexpr int buttonOnColourId = 0x1000101; // juce::TextButton::buttonOnColourId

    bool isPressKey (const juce::KeyPress& key)
    {
        return key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey;
    }

    // Far shorter than any person's second press of a key.
    constexpr juce::uint32 repeatPairGapMs = 100;

    bool aPressKeyIsDown()
    {
        return juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey)
               || juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey);
    }
} // namespace

//==============================================================================
ZuvezButton::ZuvezButton (const juce::String& name)
    : juce::Button (name)
{
    btnLookAndFeel = new BtnLookAndFeel();
    setLookAndFeel (btnLookAndFeel);

    setColour (buttonColourId, juce::Colour (0xFF000000));
    setColour (buttonOnColourId, juce::Colour (0xFF000000));
}

ZuvezButton::~ZuvezButton()
{
    // A look-and-feel must not be deleted while a component still uses it.
    setLookAndFeel (nullptr);
    delete btnLookAndFeel;
}

//==============================================================================
void ZuvezButton::setButtonText (const juce::String& newText)
{
    // The screen is rebuilt whole on every refresh, so an unchanged caption
    // is still drawn again.
    if (newText == getButtonText())
        repaint();
    else
        juce::Button::setButtonText (newText);
}

void ZuvezButton::setZuvez (juce::Justification newJustification) { justification = newJustification; }

void ZuvezButton::setFont (const juce::String& typefaceName) { fontName = typefaceName; }

void ZuvezButton::setStyle (int& styleFlags) { style = styleFlags; }

void ZuvezButton::setHeightFactor (float factor) { heightFactor = factor; }

//==============================================================================
bool ZuvezButton::keyPressed (const juce::KeyPress& key)
{
    if (! isPressKey (key))
        return juce::Button::keyPressed (key);

    // X delivers a held key's repeats as a release and a press; when the two
    // reach us apart, the release looks like the key let go. A press that
    // follows it at once is the held key's repeat, not a new press.
    const auto sinceLetGo = juce::Time::getMillisecondCounter() - heldPressKeyLetGoAt;

    if (! pressKeyHeldSinceFocus && heldPressKeyLetGoAt != 0 && sinceLetGo < repeatPairGapMs)
        pressKeyHeldSinceFocus = true;

    if (! pressKeyHeldSinceFocus && isEnabled())
        triggerClick();

    return true;
}

bool ZuvezButton::keyStateChanged (bool isKeyDown)
{
    if (pressKeyHeldSinceFocus && ! aPressKeyIsDown())
    {
        pressKeyHeldSinceFocus = false;
        heldPressKeyLetGoAt = juce::Time::getMillisecondCounter();
    }

    return juce::Button::keyStateChanged (isKeyDown);
}

void ZuvezButton::ignorePressKeysHeldNow() { pressKeyHeldSinceFocus = aPressKeyIsDown(); }

void ZuvezButton::focusGained (FocusChangeType cause)
{
    ignorePressKeysHeldNow();
    juce::Button::focusGained (cause);
}

//==============================================================================
void ZuvezButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const auto colour = findColour (getToggleState() ? buttonOnColourId : buttonColourId);
    getLookAndFeel().drawButtonBackground (g, *this, colour, isMouseOverButton, isButtonDown);

    g.setFont (juce::Font (fontName, juce::jmin ((float) getHeight() * 0.8f, 13.0f) * heightFactor, style));
    g.setColour (juce::Colour (0xFF101010));
    g.drawFittedText (getButtonText(), 4, 4, getWidth() - 8, getHeight() - 8, justification, 1, 0.7f);
}
