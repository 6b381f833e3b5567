// kvx-foreground-probe: prints the title of Windows' foreground window, as
// Wine keeps it for the session. The window test asks it whether the running
// tool took the foreground after a second start; Wine 8 does not pass that
// request on to the X window manager, so the X side alone cannot tell.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

int main()
{
    const auto window = GetForegroundWindow();
    wchar_t title[256] {};

    if (window != nullptr)
        GetWindowTextW (window, title, 256);

    std::printf ("%ls\n", title);
    return window != nullptr ? 0 : 1;
}
