#include "ui/KeyboardFocus.h"

#include <algorithm>

namespace
{
    // The ring runs 1 to 3 pixels outside the control, clear of its outline.
    constexpr float ringGap = 2.0f;
    constexpr float ringThickness = 2.0f;
} // namespace

//==============================================================================
KeyboardFocus::KeyboardFocus (juce::Component& ownerToUse, std::vector<juce::Component*> controlsToUse)
    : owner (ownerToUse)
    , controls (std::move (controlsToUse))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

KeyboardFocus::~KeyboardFocus() { juce::Desktop::getInstance().removeFocusChangeListener (this); }

//==============================================================================
void KeyboardFocus::startOn (juce::Component* control)
{
    setHolder (control);

    if (! windowIsActive())
    {
        startPending = true;
        return;
    }

    startPending = false;

    if (control != nullptr && control->isShowing())
        control->grabKeyboardFocus();
}

void KeyboardFocus::move (bool forwards)
{
    std::vector<juce::Component*> visible;

    for (auto* c : controls)
        if (c->isVisible() && c->getWantsKeyboardFocus())
            visible.push_back (c);

    if (visible.empty())
        return;

    // Reading order: top to bottom, then left to right.
    std::stable_sort (visible.begin(),
                      visible.end(),
                      [] (const juce::Component* a, const juce::Component* b)
                      { return std::make_pair (a->getY(), a->getX()) < std::make_pair (b->getY(), b->getX()); });

    const auto current = std::find (visible.begin(), visible.end(), holder.getComponent());
    const auto count = (int) visible.size();
    int next = forwards ? 0 : count - 1;

    if (current != visible.end())
        next = ((int) (current - visible.begin()) + (forwards ? 1 : count - 1)) % count;

    auto* control = visible[(size_t) next];
    setHolder (control);
    startPending = false;

    if (control->isShowing())
        control->grabKeyboardFocus();
}

juce::Component* KeyboardFocus::getHolder() const
{
    auto* c = holder.getComponent();
    return c != nullptr && c->isVisible() ? c : nullptr;
}

//==============================================================================
juce::Rectangle<int> KeyboardFocus::ringArea (const juce::Component& control)
{
    return control.getBounds().expanded ((int) (ringGap + ringThickness / 2.0f));
}

void KeyboardFocus::paintRing (juce::Graphics& g) const
{
    auto* c = getHolder();

    if (c == nullptr || c->getParentComponent() != &owner)
        return;

    // Round-ended like the buttons' bodies; the language box's corners are
    // small, and its ring follows them at the same distance.
    const auto area = c->getBounds().toFloat().expanded (ringGap);
    const auto corner = dynamic_cast<juce::Button*> (c) != nullptr ? area.getHeight() / 2.0f : 3.0f + ringGap;

    g.setColour (juce::Colour (ringColour));
    g.drawRoundedRectangle (area, corner, ringThickness);
}

//==============================================================================
bool KeyboardFocus::isControl (const juce::Component* c) const
{
    return std::find (controls.begin(), controls.end(), c) != controls.end();
}

bool KeyboardFocus::windowIsActive() const
{
    auto* peer = owner.getPeer();
    return peer != nullptr && owner.isShowing() && peer->isFocused();
}

void KeyboardFocus::setHolder (juce::Component* control)
{
    if (holder.getComponent() == control)
        return;

    holder = control;
    owner.repaint();
}

void KeyboardFocus::globalFocusChanged (juce::Component* focused)
{
    auto* window = owner.getTopLevelComponent();

    // Another window (the language list's popup, another program): the
    // holder stays, and gets the focus back with the window.
    if (focused == nullptr || (focused != window && ! window->isParentOf (focused)))
        return;

    // The user moved the focus (a click on a control): the ring follows.
    if (isControl (focused) && ! startPending)
    {
        setHolder (focused);
        return;
    }

    // The window became active: the framework gave the focus to the window
    // or to the control it last had; the screen's control takes it.
    startPending = false;

    if (auto* c = getHolder(); c != nullptr && c != focused && c->isShowing())
        c->grabKeyboardFocus();
}
