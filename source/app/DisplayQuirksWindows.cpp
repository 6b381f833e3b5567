#include "DisplayQuirks.h"
#include "WineRepaint.h"

void DisplayQuirks::windowShown()
{
    if (WineRepaint::isRunningUnderWine())
        WineRepaint::getInstance();
}
