#include "app/QuitSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    std::atomic<int> signalWriteFd { -1 };

    extern "C" void onQuitSignal (int)
    {
        const auto savedErrno = errno;
        const auto fd = signalWriteFd.load();

        if (fd >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] auto written = ::write (fd, &byte, 1);
        }

        errno = savedErrno;
    }
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuitRequested, std::function<void()> onSessionEnding)
    : onQuit (std::move (onQuitRequested))
    , onEnding (std::move (onSessionEnding)) // SIGTERM leaves the loop time to quit: nothing ends early here
{
    if (::pipe2 (pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    signalWriteFd = pipeFds[1];

    juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [this] (int) { drain(); });

    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (pipeFds[0] < 0)
        return;

    // The handler stays installed but writes nowhere: a signal that comes
    // while the tool is already shutting down must not cut the teardown short.
    signalWriteFd = -1;
    juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
}

void QuitSignals::drain()
{
    char buffer[64];
    bool any = false;

    while (::read (pipeFds[0], buffer, sizeof (buffer)) > 0)
        any = true;

    if (any && onQuit != nullptr)
        onQuit();
}
