/*
 * Ties the updater's parts to the JUCE message loop: initialise() sets up quit signals, the
 * hand-over listener and the window in that order, and shutdown() takes them down in reverse.
 */
#pragma once

#include "ProductFacts.h"
#include <juce_gui_basics/juce_gui_basics.h>

class MainWindow;
class SingleInstance;
class QuitSignals;

//==============================================================================
class Application final : public juce::JUCEApplication
{
public:
    Application();
    ~Application() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    MainWindow* getMainWindow() const noexcept { return mainWindow; }

    static constexpr const char* applicationName = ProductFacts::applicationName;
    static constexpr const char* applicationVersion = ProductFacts::applicationVersion;

    /** The hand-over of later instances, set up by main before the runner starts. */
    static SingleInstance* singleInstance;

private:
    void endBeforeTheSession();

    // Owned through plain new and delete. It is null before initialise() and after either
    // teardown, so users of getMainWindow() must check it.
    MainWindow* mainWindow = nullptr;
    std::unique_ptr<QuitSignals> quitSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
