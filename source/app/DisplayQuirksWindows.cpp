/*
 * Asks for the WineRepaint instance only when running under Wine.
 */
#include "app/DisplayQuirks.h"
#include "app/WineRepaint.h"

void DisplayQuirks::windowShown()
{
    if (WineRepaint::isRunningUnderWine())
        WineRepaint::getInstance();
}
