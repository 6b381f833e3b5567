#include "app/MainWindow.h"
#include "app/Application.h"
#include "app/DisplayQuirks.h"
#include "update/MainComponent.h"

MainWindow::MainWindow (TransferTimeouts timeouts)
    : juce::ResizableWindow (Application::applicationName, false)
{
    mainComponent = new MainComponent (timeouts);
    setContentOwned (mainComponent, true);

    // Where the native frame is not a whole number of the framework's pixels
    // (a 3 px frame at 200 %), the window comes out a pixel larger than its
    // content on those sides: that edge shows the screen's own colour.
    setBackgroundColour (MainComponent::backgroundColour);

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
    // The window goes first: the content may still wait for a report write
    // that the operating system holds.
    setVisible (false);
    removeFromDesktop();

    // The content goes with the window.
    clearContentComponent();
}

void MainWindow::userTriedToCloseWindow()
{
    // The window manager's close quits as the leave button does.
    if (mainComponent != nullptr)
        mainComponent->quitSequence();
}

juce::BorderSize<int> MainWindow::getBorderThickness()
{
    if (isUsingNativeTitleBar() || isKioskMode())
        return {};

    return juce::BorderSize<int> (3);
}
