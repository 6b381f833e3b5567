#include "app/ApplicationMain.h"

#include <juce_events/juce_events.h>

int ApplicationMain::run (int, char*[])
{
    // The framework takes the arguments from the process's own wide command line.
    return juce::JUCEApplicationBase::main();
}
