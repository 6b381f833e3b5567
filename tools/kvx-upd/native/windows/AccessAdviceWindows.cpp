/*
 * Picks the advice by cause: a mixer held by another program gets its own text, and every other
 * reason gets the general refusal text.
 */
#include "AccessAdvice.h"

juce::String AccessAdvice::about (const juce::String& node, HidDenial why)
{
    if (why == HidDenial::heldElsewhere)
        return "Another program holds the mixer at " + node
               + ".\n  Close it (the updater window, another kvx-upd, a DJ program), then try again.";

    return "Windows refused access to the mixer at " + node
           + ".\n  Close any program that uses it; if that does not help, unplug the mixer and plug it in again"
             " in update mode.";
}
