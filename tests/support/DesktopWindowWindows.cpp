/*
 * Fills in the constructor's quieting step for Windows, where it does nothing.
 */
#include "DesktopWindow.h"

void DesktopWindow::quietWindowSystemErrors() {}
