#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A top-level window on the desktop around a component, not shown: what the
    framework needs before it describes the component to a screen reader or
    opens a popup from it. */
class DesktopWindow final
{
public:
    explicit DesktopWindow (juce::Component& content);
    ~DesktopWindow();

    juce::ResizableWindow& get() noexcept { return window; }

private:
    /** Without a window manager some window hints name unknown atoms, which
        must not end the test (Linux: an X error handler; Windows: nothing). */
    static void quietWindowSystemErrors();

    juce::ResizableWindow window { "test window", false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopWindow)
};
