/*
 * An empty body: on Windows this call changes nothing.
 */
#include "support/DesktopWindow.h"

void DesktopWindow::quietWindowSystemErrors() {}
