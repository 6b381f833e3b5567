#include "app/SingleInstance.h"

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    constexpr size_t maxCommandLineBytes = 64 * 1024;

    bool fillAddress (const juce::File& file, sockaddr_un& address)
    {
        const auto path = file.getFullPathName().toStdString();
        address = {};
        address.sun_family = AF_UNIX;

        if (path.empty() || path.size() >= sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    juce::String quoteArgument (const juce::String& arg) { return arg.containsAnyOf (" \t\"'") ? arg.quoted() : arg; }

    int millisecondsLeft (juce::uint32 deadline)
    {
        const auto now = juce::Time::getMillisecondCounter();
        return now >= deadline ? 0 : (int) (deadline - now);
    }

    // The byte a running instance sends back once it has a whole command line.
    constexpr char heardByte = '1';

    // 1: taken; 0: another description holds it; -1: it cannot be taken at all.
    int tryLock (int fd)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return 1;

        return errno == EWOULDBLOCK ? 0 : -1;
    }

    // Why a folder is no private folder of this user, with its name; empty when it is one.
    juce::String whyNotPrivate (const juce::File& candidate)
    {
        const auto name = "'" + candidate.getFullPathName() + "'";
        struct stat info
        {
        };

        if (::lstat (candidate.getFullPathName().toRawUTF8(), &info) != 0)
            return name + " cannot be made";

        if (S_ISLNK (info.st_mode))
            return name + " is a symbolic link, not a folder";

        if (! S_ISDIR (info.st_mode))
            return name + " is not a folder";

        if (info.st_uid != ::geteuid())
            return name + " belongs to another user";

        if ((info.st_mode & 07777) != 0700)
        {
            char mode[8] {};
            std::snprintf (mode, sizeof (mode), "%04o", (unsigned) (info.st_mode & 07777));
            return name + " is open to other users (mode " + juce::String (mode) + "), not private";
        }

        return {};
    }

    // Waits for the socket to become ready for `events`, at most until the deadline.
    bool waitFor (int fd, short events, juce::uint32 deadline)
    {
        for (;;)
        {
            pollfd entry { fd, events, 0 };
            const auto result = ::poll (&entry, 1, millisecondsLeft (deadline));

            if (result > 0)
                return (entry.revents & events) != 0;

            if (result == 0 || errno != EINTR)
                return false;
        }
    }
} // namespace

//==============================================================================
struct SingleInstance::Connection
{
    int fd = -1;
    juce::MemoryBlock received;
};

// Every object of the guard here is a descriptor.
struct SingleInstance::PlatformState
{
};

SingleInstance::SingleInstance (const juce::String& applicationName,
                                const juce::File& runtimeFolder,
                                int limitMs,
                                int closingMs)
    : folder (runtimeFolder)
    , handOverLimitMs (limitMs)
    , closingLimitMs (closingMs)
{
    if (folder != juce::File())
    {
        lockFile = folder.getChildFile (applicationName + ".lock");
        socketFile = folder.getChildFile (applicationName + ".socket");
    }
}

SingleInstance::~SingleInstance()
{
    stopListening();

    if (lockFd >= 0)
        ::close (lockFd); // releases the lock
}

bool SingleInstance::isFirstInstance() const noexcept { return lockFd >= 0; }

bool SingleInstance::isPrivateFolder (const juce::File& candidate)
{
    if (candidate == juce::File())
        return false;

    struct stat info
    {
    };

    return ::lstat (candidate.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
           && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

juce::File SingleInstance::getRuntimeFolder (const juce::File& temporaryFolder, juce::String* whyNone)
{
    const auto* xdg = std::getenv ("XDG_RUNTIME_DIR");
    juce::String why;

    if (xdg != nullptr && *xdg == '/')
    {
        const juce::File runtime { juce::String (juce::CharPointer_UTF8 (xdg)) };

        if (isPrivateFolder (runtime))
            return runtime;

        why << "XDG_RUNTIME_DIR " << whyNotPrivate (runtime) << "; ";
    }
    else
    {
        why << "XDG_RUNTIME_DIR names no folder; ";
    }

    // A private folder of our own. Anybody may create a name in the temporary
    // folder, so one that somebody else made first, or left open, is refused.
    if (temporaryFolder == juce::File())
    {
        if (whyNone != nullptr)
            *whyNone = why + "no temporary folder";

        return {};
    }

    const auto own = temporaryFolder.getChildFile ("kvx-updater-" + juce::String ((juce::int64)::geteuid()));
    ::mkdir (own.getFullPathName().toRawUTF8(), 0700);

    if (isPrivateFolder (own))
        return own;

    if (whyNone != nullptr)
        *whyNone = why + whyNotPrivate (own);

    return {};
}

bool SingleInstance::handOverToRunningInstance (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (quoteArgument (juce::CharPointer_UTF8 (argv[i])));

    return handOverToRunningInstance (args.joinIntoString (" "));
}

bool SingleInstance::handOverToRunningInstance (const juce::String& commandLine)
{
    stillClosing = false;

    // Without a private place for the lock, run unguarded rather than not at
    // all: a folder somebody else controls must never decide whether we start.
    if (! isPrivateFolder (folder))
    {
        problem = folder == juce::File() ? juce::String ("no private runtime folder") : whyNotPrivate (folder);
        return false;
    }

    lockFd =
        ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);

    struct stat info
    {
    };

    if (lockFd < 0 || ::fstat (lockFd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        problem = "cannot use the lock file '" + lockFile.getFullPathName() + "'";

        if (lockFd >= 0)
            ::close (lockFd);

        lockFd = -1;
        return false;
    }

    const auto locked = tryLock (lockFd);

    if (locked < 0)
    {
        problem = "cannot lock '" + lockFile.getFullPathName() + "'";
        ::close (lockFd);
        lockFd = -1;
        return false;
    }

    if (locked == 0)
    {
        // Another instance runs. The command line is not worth a truncated
        // copy: an over-long one is left out, and the running instance still
        // hears of us.
        auto message = commandLine.toStdString();

        if (message.size() > maxCommandLineBytes)
            message.clear();

        // Heard, or the holder is closing and does not go in time.
        if (sendToRunningInstance (message) || ! takeOverFromClosingInstance())
        {
            ::close (lockFd);
            lockFd = -1;
            return true;
        }
    }

    // The first instance. Whatever socket lies there belongs to an instance
    // that has gone, since it no longer holds the lock.
    sockaddr_un address;

    if (fillAddress (socketFile, address))
    {
        ::unlink (address.sun_path);
        listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

        if (listenFd >= 0
            && (::bind (listenFd, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listenFd, 8) != 0))
        {
            ::close (listenFd);
            listenFd = -1;
        }
    }

    return false;
}

bool SingleInstance::takeOverFromClosingInstance()
{
    // The holder no longer listens: it is on its way out, and its lock goes
    // with it. It may be held up by a report write the system holds.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, closingLimitMs);

    for (;;)
    {
        const auto locked = tryLock (lockFd);

        if (locked != 0)
        {
            stillClosing = locked < 0;
            return locked > 0;
        }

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
    // Every step is bounded by one deadline, so a running instance that is
    // stuck, stopped or still starting can never hold this process up.
    sockaddr_un address;

    if (! fillAddress (socketFile, address))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, handOverLimitMs);

    for (;;)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

        if (fd < 0)
            return false;

        auto connected = ::connect (fd, (sockaddr*) &address, sizeof (address)) == 0;

        if (! connected && errno == EINPROGRESS && waitFor (fd, POLLOUT, deadline))
        {
            int error = 0;
            socklen_t length = sizeof (error);
            connected = ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }

        if (connected)
        {
            size_t sent = 0;

            while (sent < message.size())
            {
                const auto n = ::send (fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);

                if (n > 0)
                    sent += (size_t) n;
                else if (n < 0 && errno == EINTR)
                    continue;
                else if (n < 0 && errno == EAGAIN && waitFor (fd, POLLOUT, deadline))
                    continue;
                else
                    break;
            }

            // The running instance answers once it has it all. One that
            // closes drops the connection unanswered: not handed over. One
            // that is stopped or stuck keeps it, and hears it once it runs.
            bool handedOver = sent < message.size() && (errno == EAGAIN || errno == EWOULDBLOCK);

            if (sent == message.size() && ::shutdown (fd, SHUT_WR) == 0)
            {
                if (waitFor (fd, POLLIN, deadline))
                {
                    char reply = 0;
                    handedOver = ::recv (fd, &reply, 1, 0) == 1 && reply == heardByte;
                }
                else
                {
                    handedOver = true;
                }
            }

            ::close (fd);
            return handedOver;
        }

        // Not listening yet (it may be starting up), or its queue is full:
        // try again for a little while.
        ::close (fd);

        const auto left = millisecondsLeft (deadline);

        if (left == 0)
            return false;

        juce::Thread::sleep (juce::jmin (20, left));
    }
}

void SingleInstance::startListening (std::function<void (const juce::String&)> onAnotherInstance)
{
    if (listenFd < 0 || listening)
        return;

    callback = std::move (onAnotherInstance);
    listening = true;
    juce::LinuxEventLoop::registerFdCallback (listenFd, [this] (int) { acceptConnections(); });
}

void SingleInstance::stopListening()
{
    if (listening)
    {
        listening = false;
        juce::LinuxEventLoop::unregisterFdCallback (listenFd);

        while (! connections.empty())
            closeConnection (connections.back().get());
    }

    // Nobody answers from now on: a later start must find no socket rather
    // than one that takes its command line and never reads it.
    if (listenFd >= 0)
    {
        ::close (listenFd);
        listenFd = -1;
        ::unlink (socketFile.getFullPathName().toRawUTF8());
    }
}

void SingleInstance::acceptConnections()
{
    for (;;)
    {
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

        if (fd < 0)
            return;

        // Only the same user may hand us a command line.
        ucred peer {};
        socklen_t length = sizeof (peer);

        if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
        {
            ::close (fd);
            continue;
        }

        auto* connection = connections.emplace_back (std::make_unique<Connection>()).get();
        connection->fd = fd;
        juce::LinuxEventLoop::registerFdCallback (fd, [this, connection] (int) { readFrom (connection); });
    }
}

void SingleInstance::readFrom (Connection* connection)
{
    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (connection->fd, buffer, sizeof (buffer));

        if (n > 0)
        {
            if (connection->received.getSize() + (size_t) n > maxCommandLineBytes)
            {
                closeConnection (connection);
                return;
            }

            connection->received.append (buffer, (size_t) n);
            continue;
        }

        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;

        // End of the message: the other instance has said all it will, and
        // is told that it was heard.
        const auto commandLine = connection->received.toString();
        ::send (connection->fd, &heardByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        closeConnection (connection);

        if (callback != nullptr)
            callback (commandLine);

        return;
    }
}

void SingleInstance::closeConnection (Connection* connection)
{
    juce::LinuxEventLoop::unregisterFdCallback (connection->fd);
    ::close (connection->fd);

    connections.erase (std::remove_if (connections.begin(),
                                       connections.end(),
                                       [connection] (auto& c) { return c.get() == connection; }),
                       connections.end());
}
