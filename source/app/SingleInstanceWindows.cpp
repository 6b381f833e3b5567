#include "SingleInstance.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

namespace
{
    constexpr DWORD maxCommandLineBytes = 64 * 1024;

    juce::String quoteArgument (const juce::String& arg) { return arg.containsAnyOf (" \t\"'") ? arg.quoted() : arg; }

    int millisecondsLeft (juce::uint32 deadline)
    {
        const auto now = juce::Time::getMillisecondCounter();
        return now >= deadline ? 0 : (int) (deadline - now);
    }

    // The user's security id as text, so that every user has a guard of their own.
    juce::String userSid()
    {
        HANDLE token = nullptr;

        if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
            return {};

        juce::String result;
        DWORD size = 0;
        GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        juce::HeapBlock<char> buffer (size);

        if (size > 0 && GetTokenInformation (token, TokenUser, buffer.get(), size, &size))
        {
            wchar_t* text = nullptr;

            if (ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (buffer.get())->User.Sid, &text))
            {
                result = juce::String (text);
                LocalFree (text);
            }
        }

        CloseHandle (token);
        return result;
    }

    // Named pipes have one namespace for the whole machine: the session goes
    // into the name. Mutexes under Local\ are per session already.
    juce::String sessionSuffix()
    {
        DWORD session = 0;
        ProcessIdToSessionId (GetCurrentProcessId(), &session);
        return userSid() + "-" + juce::String ((juce::int64) session);
    }
} // namespace

//==============================================================================
// The pipe's thread reads one client at a time: no list of connections here.
struct SingleInstance::Connection
{
};

/*  The first instance owns a named mutex in the session's namespace and
    serves a named pipe, one client at a time, on a thread of its own; each
    command line read is handed to the message thread. The mutex goes with
    its holder, so a crashed instance never blocks the next start.
*/
struct SingleInstance::PlatformState final : private juce::Thread
{
    PlatformState()
        : juce::Thread ("single instance")
    {
    }

    ~PlatformState() override
    {
        stop();

        if (pipe != INVALID_HANDLE_VALUE)
            CloseHandle (pipe);

        if (mutex != nullptr)
            CloseHandle (mutex);
    }

    void serve (std::function<void (const juce::String&)> callback)
    {
        onCommandLine = std::move (callback);
        startThread();
    }

    void stop()
    {
        if (! isThreadRunning())
            return;

        signalThreadShouldExit();
        // The pipe thread waits in ConnectNamedPipe: a connection of our own
        // wakes it.
        auto wake = CreateFileW (pipeName.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);

        if (wake != INVALID_HANDLE_VALUE)
            CloseHandle (wake);

        stopThread (2000);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (pipe == INVALID_HANDLE_VALUE && ! createPipe (false))
                return;

            // A quick client may have connected, written and closed before
            // this waits: what it wrote is still there to read.
            const auto connected = ConnectNamedPipe (pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED
                                   || GetLastError() == ERROR_NO_DATA;

            if (threadShouldExit())
                return;

            if (connected)
            {
                juce::MemoryBlock received;
                char buffer[4096];
                DWORD n = 0;
                bool tooLong = false;

                while (ReadFile (pipe, buffer, sizeof (buffer), &n, nullptr) && n > 0)
                {
                    if (received.getSize() + n > maxCommandLineBytes)
                    {
                        tooLong = true;
                        break;
                    }

                    received.append (buffer, n);
                }

                if (! tooLong)
                {
                    const auto commandLine = received.toString();
                    juce::MessageManager::callAsync (
                        [alive = aliveFlag, commandLine, this]
                        {
                            if (alive->load())
                                onCommandLine (commandLine);
                        });
                }
            }

            DisconnectNamedPipe (pipe);
        }
    }

    bool createPipe (bool first)
    {
        // The default security lets only this user (and the system) write.
        pipe = CreateNamedPipeW (pipeName.toWideCharPointer(),
                                 PIPE_ACCESS_INBOUND | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 1,
                                 0,
                                 maxCommandLineBytes,
                                 0,
                                 nullptr);
        return pipe != INVALID_HANDLE_VALUE;
    }

    HANDLE mutex = nullptr;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    juce::String pipeName, mutexName;
    std::function<void (const juce::String&)> onCommandLine;
    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);
};

//==============================================================================
SingleInstance::SingleInstance (const juce::String& applicationName, const juce::File& runtimeFolder, int limitMs)
    : folder (runtimeFolder)
    , handOverLimitMs (limitMs)
    , platformState (std::make_unique<PlatformState>())
{
    auto suffix = sessionSuffix();

    // A guard given another folder than the session's own (tests side by
    // side, each with a folder as on Linux) gets names of its own.
    if (suffix.isNotEmpty() && runtimeFolder != getRuntimeFolder())
        suffix << "-" << juce::String::toHexString (runtimeFolder.getFullPathName().toLowerCase().hashCode64());

    if (suffix.isNotEmpty())
    {
        platformState->pipeName = "\\\\.\\pipe\\" + applicationName + "-" + suffix;
        platformState->mutexName = "Local\\" + applicationName + "-" + suffix;
    }
}

SingleInstance::~SingleInstance()
{
    stopListening();
    platformState.reset();
}

bool SingleInstance::isFirstInstance() const noexcept
{
    return platformState != nullptr && platformState->mutex != nullptr;
}

bool SingleInstance::isPrivateFolder (const juce::File& candidate) { return candidate.isDirectory(); }

juce::File SingleInstance::getRuntimeFolder (const juce::File&)
{
    // The guard lives in the session's namespace, not in a folder; the
    // user's own temporary folder stands for it.
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

bool SingleInstance::handOverToRunningInstance (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (quoteArgument (juce::String (argv[i])));

    return handOverToRunningInstance (args.joinIntoString (" "));
}

bool SingleInstance::handOverToRunningInstance (const juce::String& commandLine)
{
    const auto& mutexName = platformState->mutexName;

    if (mutexName.isEmpty())
    {
        problem = "the user's security id cannot be read";
        return false;
    }

    auto* mutex = CreateMutexW (nullptr, FALSE, mutexName.toWideCharPointer());

    if (mutex == nullptr)
    {
        problem = "cannot make the mutex '" + mutexName + "'";
        return false;
    }

    if (GetLastError() != ERROR_ALREADY_EXISTS)
    {
        // The first instance: the pipe is made now, so that a second start
        // finds it even before this one listens.
        platformState->mutex = mutex;
        platformState->createPipe (true);
        return false;
    }

    CloseHandle (mutex);

    auto message = commandLine.toStdString();

    if (message.size() > maxCommandLineBytes)
        message.clear();

    // The running instance may bring its window to the front.
    AllowSetForegroundWindow (ASFW_ANY);
    sendToRunningInstance (message);
    return true;
}

bool SingleInstance::sendToRunningInstance (const std::string& message)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, handOverLimitMs);
    const auto& name = platformState->pipeName;

    for (;;)
    {
        auto pipe = CreateFileW (name.toWideCharPointer(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);

        if (pipe != INVALID_HANDLE_VALUE)
        {
            DWORD written = 0;
            const auto sent = message.empty()
                              || (WriteFile (pipe, message.data(), (DWORD) message.size(), &written, nullptr)
                                  && written == message.size());
            CloseHandle (pipe);
            return sent;
        }

        // Busy with another start, or not serving yet: try again for a while.
        const auto left = millisecondsLeft (deadline);

        if (left == 0)
            return false;

        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW (name.toWideCharPointer(), (DWORD) juce::jmin (100, left));
        else
            juce::Thread::sleep (juce::jmin (20, left));
    }
}

void SingleInstance::startListening (std::function<void (const juce::String&)> onAnotherInstance)
{
    if (! isFirstInstance() || listening)
        return;

    listening = true;
    platformState->serve (std::move (onAnotherInstance));
}

void SingleInstance::stopListening()
{
    if (! listening)
        return;

    listening = false;
    platformState->aliveFlag->store (false);
    platformState->stop();
}
