#include "MainWindow.h"
#include "Application.h"
#include "update/MainComponent.h"

MainWindow::MainWindow (TransferTimeouts timeouts)
    : juce::ResizableWindow (Application::applicationName, true)
{
    mainComponent = new MainComponent (timeouts);
    setContentOwned (mainComponent, true);
    centreWithSize (getWidth(), getHeight());
    setAlwaysOnTop (true);
    setVisible (true);
    setUsingNativeTitleBar (true);
    toFront (true);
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
