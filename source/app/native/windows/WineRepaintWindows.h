#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Sends every window's pending repaints 60 times a second, under Wine only.

    The framework on Windows sends a window's queued repaints when its
    monitor's vertical blank is signalled, and Wine's WaitForVBlank never
    signals one: without this, nothing repaints after the first frame (a click
    runs its handler and the screen stays as it was). Windows itself signals
    the vertical blank, so this never runs there.
*/
class WineRepaint final : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    /** True when the process runs under Wine (its ntdll exports wine_get_version). */
    static bool isRunningUnderWine();

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (WineRepaint)

    WineRepaint();
    ~WineRepaint() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WineRepaint)
};
