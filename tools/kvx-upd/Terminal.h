#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** What kvx-upd needs of the terminal it runs in: whether its streams are
    terminals, and Ctrl-C. */
struct Terminal
{
    static bool inputIsTerminal();
    static bool outputIsTerminal();

    /** From now on SIGINT only sets a flag (interrupted), and a blocking read
        of standard input returns at once, so a prompt ends too. */
    static void catchInterrupt();
    static bool interrupted();

    /** From now on a closed standard output (a reader such as head that has
        gone) makes writes fail instead of ending the process. */
    static void ignoreClosedOutput();
};
