#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The screens of the updater as a user sees them, rendered through the
    component's own painting at the window's size. The rendering tests compare
    them with the reference images kept in tests/reference, which
    tools/render-screens writes. */
namespace screens
{
    struct Screen
    {
        const char* name; // also the reference file's name, without ".png"
        int sequence;
        int language;
        int packageValid;
        double progress;
        bool deniedMixer = false; // a mixer is present that this user may not open
        int mixerVersion = 105;
    };

    const std::vector<Screen>& all();

    inline void PrintTo (const Screen& screen, std::ostream* os) { *os << screen.name; }

    /** Renders one screen: a fresh component on a simulated HID service, the
        versions 1.05 (mixer, unless the screen names another) and 1.10 (package). */
    juce::Image render (const Screen& screen);
} // namespace screens
