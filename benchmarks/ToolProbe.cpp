// The tool's own start-up (the same main, application and window), with a
// probe that reports the first painted frame. With --ready it runs on a
// simulated mixer and goes on to the ready screen, for the idle figures.

#include "FirstPaintProbe.h"
#include "HidUtil/HidCtrl.h"
#include "simulation/SimulatedHidPlatform.h"
#include "simulation/SimulatedMixer.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "update/MainComponent.h"
#include "ui/ZuvezButton.h"
#include "ui/FontResolver.h"
#include <cstring>

namespace
{
    SimulatedHidPlatform* simulated = nullptr;
    SimulatedMixer* mixer = nullptr;

    // Each step is tried again a little later until it can be taken.
    void retryLater (std::function<void()> step) { juce::Timer::callAfterDelay (10, std::move (step)); }

    void reportWhenReady (MainComponent* component)
    {
        if (component->getSequence() == SEQ_READY)
            FirstPaintProbe::report ("ready");
        else
            retryLater ([component] { reportWhenReady (component); });
    }

    void clickWhenAttached (MainComponent* component)
    {
        if (component->hidCtrl->attachState != 0)
        {
            component->okButton->triggerClick();
            reportWhenReady (component);
        }
        else
        {
            retryLater ([component] { clickWhenAttached (component); });
        }
    }

    void attachProbe()
    {
        auto* app = dynamic_cast<Application*> (juce::JUCEApplicationBase::getInstance());

        if (app == nullptr || app->getMainWindow() == nullptr)
            return;

        auto* component = app->getMainWindow()->getMainComponent();

        // Never deleted: the process ends by signal.
        auto* probe = new FirstPaintProbe();
        component->addAndMakeVisible (probe);
        probe->setBounds (0, 0, 1, 1);

        if (mixer != nullptr)
        {
            mixer->plug();
            clickWhenAttached (component);
        }
    }

    juce::JUCEApplicationBase* createApplication() { return new Application(); }
} // namespace

int main (int argc, char* argv[])
{
    if (argc > 1 && std::strcmp (argv[1], "--ready") == 0)
    {
        simulated = new SimulatedHidPlatform();
        simulated->setRecording (false);
        HidPlatform::setCurrent (simulated);
        mixer = new SimulatedMixer (*simulated);
    }

    SingleInstance singleInstance (Application::applicationName);

    if (singleInstance.handOverToRunningInstance (argc, argv))
        return 0;

    Application::singleInstance = &singleInstance;
    FontResolver::scanOnlyResolvedFonts();

    // Runs as the first message, after the window has been created; a
    // message is only taken once the message manager exists.
    juce::MessageManager::getInstance();
    juce::MessageManager::callAsync (attachProbe);

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
