/*
 * Runs the JUCE application to its end and returns its exit code.
 */
#include "app/ApplicationMain.h"

#include <juce_events/juce_events.h>

int ApplicationMain::run (int argc, char* argv[])
{
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
