#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

//==============================================================================
/** The keyboard focus among the controls of one component, as a desktop
    dialog keeps it: each screen starts on the control it names, Tab and
    Shift+Tab go round the visible controls in reading order, and the control
    that holds the focus wears a ring in the tool's own colours.

    The focus is only ever taken inside an active window: a screen that
    changes while another program has the focus gets its control once the
    window is active again, never by taking the focus from that program.
*/
class KeyboardFocus final : private juce::FocusChangeListener
{
public:
    /** The controls are children of owner, which paints the ring. */
    KeyboardFocus (juce::Component& owner, std::vector<juce::Component*> controls);
    ~KeyboardFocus() override;

    /** A new screen: the focus starts on this control, or on none. */
    void startOn (juce::Component* control);

    /** Tab (forwards) and Shift+Tab: the next visible control, round the end. */
    void move (bool forwards);

    /** The control the keys act on and the ring is drawn around, or null. */
    juce::Component* getHolder() const;

    /** Draws the ring around the holder, in the owner's coordinates. */
    void paintRing (juce::Graphics& g) const;

    /** The area a control's ring covers, in its parent's coordinates. */
    static juce::Rectangle<int> ringArea (const juce::Component& control);

    /** The ring's colour: the blue of a pressed button. */
    static constexpr juce::uint32 ringColour = 0xFF529CE7;

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool isControl (const juce::Component* c) const;
    bool windowIsActive() const;
    void setHolder (juce::Component* control);

    juce::Component& owner;
    std::vector<juce::Component*> controls;
    juce::Component::SafePointer<juce::Component> holder;

    // The window was not active when the screen named its control.
    bool startPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardFocus)
};
