#pragma once

#include "update/TransferTimeouts.h"
#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

//==============================================================================
/** The one top-level window: always on top, centred, with the native title bar
    and MainComponent as its content. */
class MainWindow final : public juce::ResizableWindow
{
public:
    /** The timeouts are the transfer's own unless a demo asks for shorter ones. */
    explicit MainWindow (TransferTimeouts timeouts = {});
    ~MainWindow() override;

    MainComponent* getMainComponent() const noexcept { return mainComponent; }

    /** The plain frame drawn around the content until the native title bar
        takes over: 3 pixels on every side. */
    juce::BorderSize<int> getBorderThickness() override;

    /** The window manager's close: quits, as Cancel does. */
    void userTriedToCloseWindow() override;

private:
    MainComponent* mainComponent = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
