#include "Terminal.h"
#include <windows.h>
#include <io.h>
#include <cstdio>

namespace
{
    volatile LONG interruptSeen = 0;

    BOOL WINAPI onControl (DWORD type)
    {
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
            return FALSE; // closing the console or the session ends the process as usual

        // Handled here: the console's read of a prompt is cut short by the
        // event itself, and the flag ends the transfer as quitting the window does.
        InterlockedExchange (&interruptSeen, 1);
        return TRUE;
    }
} // namespace

bool Terminal::inputIsTerminal() { return ::_isatty (::_fileno (stdin)) != 0; }

bool Terminal::outputIsTerminal() { return ::_isatty (::_fileno (stdout)) != 0; }

void Terminal::catchInterrupt() { ::SetConsoleCtrlHandler (onControl, TRUE); }

bool Terminal::interrupted() { return InterlockedCompareExchange (&interruptSeen, 0, 0) != 0; }

void Terminal::ignoreClosedOutput()
{
    // No signal here: a write to a closed pipe fails with an error.
}
