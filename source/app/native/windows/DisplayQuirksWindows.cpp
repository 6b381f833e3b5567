/*
 * Starts the repaint timer once a window shows under Wine.
 */
#include "app/DisplayQuirks.h"
#include "app/native/windows/WineRepaintWindows.h"

void DisplayQuirks::windowShown()
{
    if (WineRepaint::isRunningUnderWine())
        WineRepaint::getInstance();
}
