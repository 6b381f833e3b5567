/*
 * Gives a borrowed component a native window, quieting window-system errors before that window is
 * made.
 */
#include "support/DesktopWindow.h"

DesktopWindow::DesktopWindow (juce::Component& content)
{
    quietWindowSystemErrors();
    window.setContentNonOwned (&content, true);
    window.addToDesktop();
}

DesktopWindow::~DesktopWindow()
{
    window.removeFromDesktop();
    window.clearContentComponent();
}
