/*
 * Flushes the queued repaints of all open windows from a timer that starts with the singleton's
 * first getInstance().
 */
#include "app/native/windows/WineRepaintWindows.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

JUCE_IMPLEMENT_SINGLETON (WineRepaint)

bool WineRepaint::isRunningUnderWine()
{
    // This takes no reference, so nothing is freed.
    auto* ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}

WineRepaint::WineRepaint() { startTimerHz (60); }

WineRepaint::~WineRepaint()
{
    stopTimer();
    // Without this, getInstance() would return the deleted object.
    clearSingletonInstance();
}

void WineRepaint::timerCallback()
{
    // A peer can go while another is painted: count again each time.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}
