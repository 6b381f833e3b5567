/*
 * Replaces Xlib's error handler with one that ignores X protocol errors.
 */
#include "support/DesktopWindow.h"
#include <X11/Xlib.h>

void DesktopWindow::quietWindowSystemErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
