// kvx-peak-memory PROGRAM [ARG]...
//
// Runs the program and prints "peak-rss-kib N" on standard error, then exits
// with its exit code (125 when it could not be run or did not exit).
//
// The kernel's count of a child's peak includes the pages of the process that
// made it, up to its exec: a test or benchmark that holds a large package
// would be charged for it. Started from this small process instead, the peak
// is the program's own.

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: kvx-peak-memory PROGRAM [ARG]...\n");
        return 125;
    }

    const auto pid = fork();

    if (pid == 0)
    {
        execv (argv[1], argv + 1);
        _exit (127);
    }

    int status = 0;
    rusage usage {};

    if (pid < 0 || wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status))
        return 125;

    std::fprintf (stderr, "peak-rss-kib %ld\n", usage.ru_maxrss);
    return WEXITSTATUS (status);
}
