#include "app/SingleInstance.h"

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

    // The byte the running instance sends back once it has a whole command line.
    constexpr char heardByte = '1';

    juce::String systemMessage (DWORD error)
    {
        wchar_t* text = nullptr;
        FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                        nullptr,
                        error,
                        0,
                        (LPWSTR) &text,
                        0,
                        nullptr);
        auto result = text != nullptr ? juce::String (text).trim() : juce::String();
        LocalFree (text);
        return result.isNotEmpty() ? result : "error " + juce::String ((juce::int64) error);
    }

    // Security attributes that open an object to this user alone.
    struct OwnerOnly
    {
        OwnerOnly()
        {
            const auto sid = userSid();

            if (sid.isNotEmpty())
                ConvertStringSecurityDescriptorToSecurityDescriptorW (
                    ("O:" + sid + "D:P(A;;GA;;;" + sid + ")").toWideCharPointer(),
                    SDDL_REVISION_1,
                    &descriptor,
                    nullptr);

            attributes.nLength = sizeof (attributes);
            attributes.lpSecurityDescriptor = descriptor;
            attributes.bInheritHandle = FALSE;
        }

        ~OwnerOnly()
        {
            if (descriptor != nullptr)
                LocalFree (descriptor);
        }

        SECURITY_ATTRIBUTES* get() { return descriptor != nullptr ? &attributes : nullptr; }

        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SECURITY_ATTRIBUTES attributes {};
    };
} // namespace

//==============================================================================
// The pipe's thread reads one client at a time: no list of connections here.
struct SingleInstance::Connection
{
};

/*  The first instance owns a named mutex in the session's namespace and
    serves a named pipe, one client at a time, on a thread of its own; each
    command line read is handed to the message thread and answered with one
    byte, so that the client knows it was heard. The mutex goes with its
    holder, so a crashed instance never blocks the next start.

    Both objects are open to this user only. The pipe's name ends in a
    random part, published in a file of the user's own folder: pipe names
    are one namespace for the whole machine, and nobody else can know this
    one to take it first.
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
        closePipe();

        if (mutex != nullptr)
            CloseHandle (mutex);

        if (stopEvent != nullptr)
            CloseHandle (stopEvent);
    }

    bool serve (std::function<void (const juce::String&)> callback)
    {
        if (stopEvent == nullptr)
            stopEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);

        if (stopEvent == nullptr || pipe == INVALID_HANDLE_VALUE)
            return false;

        onCommandLine = std::move (callback);
        return startThread();
    }

    void stop()
    {
        // Every wait of the pipe's thread ends on the event at once.
        if (stopEvent != nullptr)
            SetEvent (stopEvent);

        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void closePipe()
    {
        if (pipe != INVALID_HANDLE_VALUE)
            CloseHandle (pipe);

        pipe = INVALID_HANDLE_VALUE;

        // Nobody answers on it any more; a later first instance writes its own.
        if (nameFile != juce::File() && nameFile.loadFileAsString() == pipeName)
            nameFile.deleteFile();
    }

    // Waits for an overlapped operation on the pipe: false on a stop or when
    // the deadline passed first (the operation is then cancelled).
    bool finish (OVERLAPPED& ov, DWORD& bytes, juce::uint32 deadline)
    {
        HANDLE events[] = { ov.hEvent, stopEvent };
        const auto limit = deadline == forever ? INFINITE : (DWORD) millisecondsLeft (deadline);
        const auto result = WaitForMultipleObjects (2, events, FALSE, limit);

        if (result == WAIT_OBJECT_0)
            return GetOverlappedResult (pipe, &ov, &bytes, FALSE) != FALSE;

        CancelIo (pipe);
        GetOverlappedResult (pipe, &ov, &bytes, TRUE);
        return false;
    }

    // Starts an overlapped call and waits for it as above.
    template <typename Start>
    bool overlapped (Start&& start, DWORD& bytes, juce::uint32 deadline)
    {
        OVERLAPPED ov {};
        ov.hEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);

        if (ov.hEvent == nullptr)
            return false;

        bytes = 0;
        bool ok = start (ov) != FALSE;
        const auto error = GetLastError();

        if (! ok && (error == ERROR_IO_PENDING || error == ERROR_IO_INCOMPLETE))
            ok = finish (ov, bytes, deadline);
        else if (ok)
            GetOverlappedResult (pipe, &ov, &bytes, FALSE);
        else if (error == ERROR_PIPE_CONNECTED)
            ok = true;

        CloseHandle (ov.hEvent);
        return ok;
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            DWORD bytes = 0;

            if (! overlapped ([this] (OVERLAPPED& ov) { return ConnectNamedPipe (pipe, &ov); }, bytes, forever))
            {
                if (threadShouldExit())
                    return;

                // A client that came and went: a moment's pause, which a stop ends.
                DisconnectNamedPipe (pipe);
                WaitForSingleObject (stopEvent, 20);
                continue;
            }

            // One client at a time, each for a limited time: one that says
            // nothing cannot keep the next from being heard.
            const auto deadline = juce::Time::getMillisecondCounter() + clientLimitMs;
            juce::MemoryBlock received;
            uint32_t expected = 0;
            bool whole = false;

            for (;;)
            {
                char buffer[4096];
                DWORD n = 0;

                if (! overlapped ([&] (OVERLAPPED& ov)
                                  { return ReadFile (pipe, buffer, sizeof (buffer), nullptr, &ov); },
                                  n,
                                  deadline)
                    || n == 0)
                    break;

                received.append (buffer, n);

                if (received.getSize() >= sizeof (expected))
                {
                    std::memcpy (&expected, received.getData(), sizeof (expected));

                    if (expected > maxCommandLineBytes || received.getSize() > sizeof (expected) + (size_t) expected)
                        break;

                    whole = received.getSize() == sizeof (expected) + (size_t) expected;

                    if (whole)
                        break;
                }
            }

            if (whole)
            {
                const auto commandLine = juce::String::fromUTF8 (
                    static_cast<const char*> (received.getData()) + sizeof (expected), (int) expected);
                juce::MessageManager::callAsync (
                    [alive = aliveFlag, commandLine, this]
                    {
                        if (alive->load())
                            onCommandLine (commandLine);
                    });

                DWORD written = 0;
                overlapped (
                    [&] (OVERLAPPED& ov) { return WriteFile (pipe, &heardByte, 1, nullptr, &ov); }, written, deadline);
                FlushFileBuffers (pipe);
            }

            DisconnectNamedPipe (pipe);
        }
    }

    bool createPipe (const juce::String& applicationName)
    {
        // A name nobody else can guess, published where only this user writes.
        pipeName = "\\\\.\\pipe\\" + applicationName + "-" + suffix + "-"
                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())
                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());

        OwnerOnly security;

        pipe = CreateNamedPipeW (pipeName.toWideCharPointer(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 1,
                                 16,
                                 maxCommandLineBytes,
                                 0,
                                 security.get());

        if (pipe == INVALID_HANDLE_VALUE)
            return false;

        if (nameFile == juce::File() || ! nameFile.replaceWithText (pipeName, false, false, nullptr))
            closePipe();

        return pipe != INVALID_HANDLE_VALUE;
    }

    static constexpr juce::uint32 clientLimitMs = 300;
    static constexpr juce::uint32 forever = 0xffffffffu;

    HANDLE mutex = nullptr;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE stopEvent = nullptr;
    juce::String pipeName, mutexName, suffix;
    juce::File nameFile;
    std::function<void (const juce::String&)> onCommandLine;
    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);
};

//==============================================================================
SingleInstance::SingleInstance (const juce::String& applicationName,
                                const juce::File& runtimeFolder,
                                int limitMs,
                                int closingMs)
    : folder (runtimeFolder)
    , handOverLimitMs (limitMs)
    , closingLimitMs (closingMs)
    , platformState (std::make_unique<PlatformState>())
{
    auto suffix = sessionSuffix();

    // A guard given another folder than the session's own (tests side by
    // side, each with a folder as on Linux) gets names of its own.
    if (suffix.isNotEmpty() && runtimeFolder != getRuntimeFolder())
        suffix << "-" << juce::String::toHexString (runtimeFolder.getFullPathName().toLowerCase().hashCode64());

    if (suffix.isNotEmpty())
    {
        platformState->suffix = suffix;
        platformState->mutexName = "Local\\" + applicationName + "-" + suffix;

        if (folder != juce::File())
        {
            platformState->nameFile = folder.getChildFile (applicationName + "-" + suffix + ".pipe");
            socketFile = platformState->nameFile;
        }
    }

    appName = applicationName;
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

juce::File SingleInstance::getRuntimeFolder (const juce::File&, juce::String*)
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
    stillClosing = false;
    const auto& mutexName = platformState->mutexName;

    if (mutexName.isEmpty())
    {
        problem = "the user's security id cannot be read";
        return false;
    }

    OwnerOnly security;
    auto* mutex = CreateMutexW (security.get(), FALSE, mutexName.toWideCharPointer());

    if (mutex == nullptr)
    {
        // Somebody else made it first and keeps it from us.
        problem = "cannot open the mutex '" + mutexName + "': " + systemMessage (GetLastError());
        return false;
    }

    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        CloseHandle (mutex);

        auto message = commandLine.toStdString();

        if (message.size() > maxCommandLineBytes)
            message.clear();

        // The running instance may bring its window to the front.
        AllowSetForegroundWindow (ASFW_ANY);

        // Heard, or the holder is closing and does not go in time.
        if (sendToRunningInstance (message) || ! takeOverFromClosingInstance())
            return true;
    }
    else
    {
        platformState->mutex = mutex;
    }

    // The first instance: the pipe is made now, so that a second start finds
    // it even before this one listens.
    if (! platformState->createPipe (appName))
        problem = "cannot serve a pipe for later starts: " + systemMessage (GetLastError());

    return false;
}

bool SingleInstance::takeOverFromClosingInstance()
{
    // The holder no longer answers: it is on its way out, and the mutex goes
    // with its last handle. It may be held up by a report write the system holds.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, closingLimitMs);
    OwnerOnly security;

    for (;;)
    {
        auto* mutex = CreateMutexW (security.get(), FALSE, platformState->mutexName.toWideCharPointer());

        if (mutex == nullptr)
        {
            stillClosing = true;
            return false;
        }

        if (GetLastError() != ERROR_ALREADY_EXISTS)
        {
            platformState->mutex = mutex;
            return true;
        }

        CloseHandle (mutex);
        const auto left = millisecondsLeft (deadline);

        if (left == 0)
        {
            stillClosing = true;
            return false;
        }

        juce::Thread::sleep (juce::jmin (50, left));
    }
}

bool SingleInstance::sendToRunningInstance (const std::string& message)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, handOverLimitMs);

    for (;;)
    {
        // The name the running instance published, in this user's own folder.
        const auto name = platformState->nameFile.loadFileAsString().trim();
        auto pipe = name.startsWith ("\\\\.\\pipe\\") ? CreateFileW (name.toWideCharPointer(),
                                                                     GENERIC_READ | GENERIC_WRITE,
                                                                     0,
                                                                     nullptr,
                                                                     OPEN_EXISTING,
                                                                     FILE_FLAG_OVERLAPPED,
                                                                     nullptr)
                                                      : INVALID_HANDLE_VALUE;
        const auto error = GetLastError();

        if (pipe != INVALID_HANDLE_VALUE)
        {
            // Its length first: the answer can only come once it is all there.
            std::string framed (sizeof (uint32_t), '\0');
            const auto length = (uint32_t) message.size();
            std::memcpy (framed.data(), &length, sizeof (length));
            framed += message;

            // Each step within the one deadline: a running instance that is
            // stuck can never hold this process up.
            auto wait = [&] (auto&& start, DWORD& bytes)
            {
                OVERLAPPED ov {};
                ov.hEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);

                if (ov.hEvent == nullptr)
                    return false;

                const bool started = start (ov) != FALSE;
                bool ok = started || GetLastError() == ERROR_IO_PENDING;

                if (ok && ! started
                    && WaitForSingleObject (ov.hEvent, (DWORD) millisecondsLeft (deadline)) != WAIT_OBJECT_0)
                    CancelIo (pipe);

                ok = ok && GetOverlappedResult (pipe, &ov, &bytes, TRUE) != FALSE;
                CloseHandle (ov.hEvent);
                return ok;
            };

            DWORD written = 0, read = 0;
            char reply = 0;
            // The running instance answers once it has it all. One that
            // closes drops the connection unanswered: not handed over. One
            // that is stuck keeps it, and hears it once it runs.
            bool handedOver = false;

            if (wait ([&] (OVERLAPPED& ov)
                      { return WriteFile (pipe, framed.data(), (DWORD) framed.size(), nullptr, &ov); },
                      written)
                && written == framed.size())
            {
                if (wait ([&] (OVERLAPPED& ov) { return ReadFile (pipe, &reply, 1, nullptr, &ov); }, read))
                    handedOver = read == 1 && reply == heardByte;
                else
                    handedOver = GetLastError() == ERROR_OPERATION_ABORTED; // no answer in time
            }

            CloseHandle (pipe);
            return handedOver;
        }

        // Busy with another start, or not serving yet: try again for a while.
        const auto left = millisecondsLeft (deadline);

        if (left == 0)
            return false;

        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW (name.toWideCharPointer(), (DWORD) juce::jmin (100, left));
        else
            juce::Thread::sleep (juce::jmin (20, left));
    }
}

void SingleInstance::startListening (std::function<void (const juce::String&)> onAnotherInstance)
{
    if (! isFirstInstance() || listening)
        return;

    listening = platformState->serve (std::move (onAnotherInstance));
}

void SingleInstance::stopListening()
{
    listening = false;
    platformState->aliveFlag->store (false);
    platformState->stop();

    // Nobody answers from now on: a later start must find no pipe rather
    // than one that takes its command line and never answers.
    platformState->closePipe();
}
