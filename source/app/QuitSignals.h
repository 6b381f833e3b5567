#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/** Turns SIGTERM and SIGINT into an ordinary quit on the message thread.
    The handler only writes a byte to a pipe whose other end the message loop
    watches; nothing else is safe inside a signal handler.
*/
class QuitSignals final
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequested);
    ~QuitSignals();

private:
    void drain();

    std::function<void()> onQuit;
    int pipeFds[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
};
