#include "DisplayQuirks.h"

// The X11 peers repaint on their own timer: nothing to work around.
void DisplayQuirks::windowShown() {}
