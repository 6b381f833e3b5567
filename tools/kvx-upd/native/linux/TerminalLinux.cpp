/*
 * Uses POSIX calls and signal actions: the SIGINT handler only sets a flag, which interrupted()
 * reads. Nothing here clears it, so one Ctrl-C stays seen.
 */
#include "Terminal.h"
#include <atomic>
#include <csignal>
#include <unistd.h>

namespace
{
    // A signal handler may portably write this type.
    volatile std::sig_atomic_t interruptSeen = 0;

    void onInterrupt (int) { interruptSeen = 1; }
} // namespace

bool Terminal::inputIsTerminal() { return ::isatty (STDIN_FILENO) != 0; }

bool Terminal::outputIsTerminal() { return ::isatty (STDOUT_FILENO) != 0; }

void Terminal::catchInterrupt()
{
    struct sigaction action
    {
    };

    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a read waiting for an answer ends
    ::sigaction (SIGINT, &action, nullptr);
}

bool Terminal::interrupted() { return interruptSeen != 0; }

void Terminal::ignoreClosedOutput()
{
    struct sigaction action
    {
    };

    // A write to a closed pipe then fails with EPIPE.
    action.sa_handler = SIG_IGN;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGPIPE, &action, nullptr);
}
