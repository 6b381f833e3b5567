#include "app/QuitSignals.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{
    // One instance per process, as with the signal handlers on Linux.
    std::atomic<QuitSignals*> current { nullptr };
    std::function<void()>* currentQuit = nullptr;
    std::function<void()>* currentEnding = nullptr;
    HWND sessionWindow = nullptr;
    juce::WaitableEvent tornDown { true };

    constexpr const wchar_t* windowClassName = L"KvxSessionEnd";
    // Windows ends a process this long after a close, log-off or shutdown event.
    constexpr int consoleGraceMs = 4500;

    void requestQuit()
    {
        if (currentQuit != nullptr && *currentQuit != nullptr)
            (*currentQuit)();
    }

    LRESULT CALLBACK sessionWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message)
        {
            case WM_QUERYENDSESSION:
                // Only a question: another program may still refuse, and then
                // the session and the tool go on.
                return TRUE;

            case WM_ENDSESSION:
                if (wParam == FALSE)
                    return 0;

                // The process may be ended as soon as this is answered, so the
                // teardown cannot wait for the message loop's next turn; once it
                // is done the process ends here, with a clean exit code, rather
                // than being ended by the system at some later point.
                if (currentEnding != nullptr && *currentEnding != nullptr)
                {
                    (*currentEnding)();
                    TerminateProcess (GetCurrentProcess(), 0);
                }

                requestQuit();
                return 0;

            default:
                return DefWindowProcW (window, message, wParam, lParam);
        }
    }

    BOOL WINAPI onConsoleEvent (DWORD event)
    {
        if (current.load() == nullptr)
            return FALSE;

        juce::MessageManager::callAsync ([] { requestQuit(); });

        // After these the system ends the process when the handler returns:
        // the teardown (and with it the worker) gets the time there is.
        if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
            tornDown.wait (consoleGraceMs);

        return TRUE;
    }
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuitRequested, std::function<void()> onSessionEnding)
    : onQuit (std::move (onQuitRequested))
    , onEnding (std::move (onSessionEnding))
{
    currentQuit = &onQuit;
    currentEnding = &onEnding;
    tornDown.reset();
    current = this;

    // A hidden top-level window: only those hear that the session ends.
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof (windowClass);
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = windowClassName;
    RegisterClassExW (&windowClass);

    sessionWindow = CreateWindowExW (
        0, windowClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);

    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}

QuitSignals::~QuitSignals()
{
    // A console event that comes while the tool is already shutting down
    // must not cut the teardown short: the handler stays and does nothing.
    current = nullptr;

    if (sessionWindow != nullptr)
        DestroyWindow (sessionWindow);

    sessionWindow = nullptr;
    currentQuit = nullptr;
    currentEnding = nullptr;
    tornDown.signal();
}

void QuitSignals::drain() {}
