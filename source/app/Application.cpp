#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "update/MainComponent.h"

SingleInstance* Application::singleInstance = nullptr;

Application::Application() = default;

Application::~Application() = default;

void Application::initialise (const juce::String&)
{
    // The operating system's quit command (SIGTERM at logout, SIGINT) quits
    // the way any other quit does, from the message loop.
    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); }, [this] { endBeforeTheSession(); });

    if (singleInstance != nullptr)
        singleInstance->startListening ([this] (const juce::String& commandLine)
                                        { anotherInstanceStarted (commandLine); });

    mainWindow = new MainWindow();
}

void Application::shutdown()
{
    if (singleInstance != nullptr)
        singleInstance->stopListening();

    delete mainWindow;
    mainWindow = nullptr;

    quitSignals.reset();
}

void Application::endBeforeTheSession()
{
    // The window takes the worker with it, within its time limit; shutdown()
    // then finds nothing left to do if the loop still gets to run it.
    if (singleInstance != nullptr)
        singleInstance->stopListening();

    delete mainWindow;
    mainWindow = nullptr;
    quit();
}

const juce::String Application::getApplicationName() { return applicationName; }

const juce::String Application::getApplicationVersion() { return applicationVersion; }

bool Application::moreThanOneInstanceAllowed()
{
    // Only one instance per user runs, but the guard is SingleInstance, set up
    // in main: the framework's own keeps its lock in a folder shared by every
    // user, so one user's running tool would silently stop another's.
    return true;
}

void Application::anotherInstanceStarted (const juce::String&)
{
    // The window comes to the front with the keyboard focus, on the
    // screen's right-hand button.
    if (mainWindow != nullptr && mainWindow->isVisible())
    {
        if (auto* content = mainWindow->getMainComponent())
            content->focusRightHandButton();

        mainWindow->toFront (true);
    }
}
