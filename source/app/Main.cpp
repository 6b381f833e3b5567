#include "app/Application.h"
#include "app/ApplicationMain.h"
#include "app/SingleInstance.h"
#include "ui/FontResolver.h"

#include <iostream>

static juce::JUCEApplicationBase* createApplication() { return new Application(); }

int main (int argc, char* argv[])
{
    // The first instance keeps the hand-over socket; a later one passes its
    // command line to it and ends here, before opening any window.
    SingleInstance singleInstance (Application::applicationName);

    if (singleInstance.handOverToRunningInstance (argc, argv))
    {
        if (! singleInstance.isStillClosing())
            return 0;

        // The running one stopped listening and did not end in time.
        std::cerr << "The updater is still closing; start it again once its window has gone." << std::endl;
        return 1;
    }

    if (! singleInstance.isFirstInstance())
        std::cerr << "Running without the single-instance guard: " << singleInstance.getProblem() << "." << std::endl;

    Application::singleInstance = &singleInstance;
    FontResolver::scanOnlyResolvedFonts();

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return ApplicationMain::run (argc, argv);
}
