// kvx-foreground-probe: prints the title of Windows' foreground window, as
// Wine keeps it for the session. The window test asks it whether the running
// tool took the foreground after a second start; Wine 8 does not pass that
// request on to the X window manager, so the X side alone cannot tell.
//
// kvx-foreground-probe --hold: keeps a hidden window, and with it Wine's
// desktop process, until it is ended. Wine ends the desktop process a few
// seconds after its last window goes, and the next program with a window
// starts it again with that program's output: a test doing so would "run"
// until the desktop ended. The unit-test run holds the desktop throughout.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

int main (int argc, char* argv[])
{
    if (argc == 2 && std::strcmp (argv[1], "--hold") == 0)
    {
        const auto window = CreateWindowExW (
            0, L"STATIC", L"kvx desktop holder", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

        if (window == nullptr)
            return 1;

        std::printf ("holding\n");
        std::fflush (stdout);

        for (;;)
            Sleep (60000);
    }

    const auto window = GetForegroundWindow();
    wchar_t title[256] {};

    if (window != nullptr)
        GetWindowTextW (window, title, 256);

    std::printf ("%ls\n", title);
    return window != nullptr ? 0 : 1;
}
