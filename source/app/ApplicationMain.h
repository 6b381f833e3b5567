#pragma once

//==============================================================================
/** Runs the JUCE application made by JUCEApplicationBase::createInstance
    until it quits, and returns its exit status. One implementation per
    platform: the framework reads the command line itself on Windows.
*/
struct ApplicationMain
{
    static int run (int argc, char* argv[]);
};
