#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/** Turns the operating system's quit requests into an ordinary quit on the
    message thread: SIGTERM and SIGINT on Linux (the handler only writes a byte
    to a pipe whose other end the message loop watches; nothing else is safe
    inside a signal handler), the session's end and console events on Windows.

    onSessionEnding runs on the message thread when the system will end the
    process as soon as the notice is answered (Windows' WM_ENDSESSION): it must
    finish the teardown that matters (the worker) before it returns, since the
    message loop gets no further turn; the process then ends with exit code 0.
*/
class QuitSignals final
{
public:
    QuitSignals (std::function<void()> onQuitRequested, std::function<void()> onSessionEnding);
    ~QuitSignals();

private:
    void drain();

    std::function<void()> onQuit, onEnding;
    int pipeFds[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
};
