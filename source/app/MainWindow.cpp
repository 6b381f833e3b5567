#include "MainWindow.h"
#include "Application.h"
#include "DisplayQuirks.h"
#include "update/MainComponent.h"

MainWindow::MainWindow (TransferTimeouts timeouts)
    : juce::ResizableWindow (Application::applicationName, false)
{
    mainComponent = new MainComponent (timeouts);
    setContentOwned (mainComponent, true);

    // What decides the native window is set before the window is made: on
    // Linux, a change of the title bar or of always-on-top makes it again.
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
    toFront (true);
    DisplayQuirks::windowShown();
}

MainWindow::~MainWindow()
{
    // The content goes with the window.
    clearContentComponent();
}

juce::BorderSize<int> MainWindow::getBorderThickness()
{
    if (isUsingNativeTitleBar() || isKioskMode())
        return {};

    return juce::BorderSize<int> (3);
}
