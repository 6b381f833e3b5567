/*
 * Keeps one instance per user with a lock on a file, and passes the command lines of later ones to
 * it over a Unix socket. handOverToRunningInstance() must come first: it takes the lock and makes
 * the listening socket, without which startListening() does nothing. From then on the message loop
 * drives acceptConnections(), which makes a Connection for each caller, and readFrom(), which
 * gathers its bytes until the end and then runs the callback.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    // The limit for one connection: a message of 65536 bytes still passes, one byte more closes
    // the connection without running the callback.
    constexpr size_t maxCommandLineBytes = 64 * 1024;

    // Fails when the path and its terminating zero do not fit; a shortened path would name a
    // different socket. With Linux's 108-byte sun_path, 107 characters are the most.
    bool fillAddress (const juce::File& file, sockaddr_un& address)
    {
        const auto path = file.getFullPathName().toStdString();
        address = {};
        address.sun_family = AF_UNIX;

        if (path.size() >= sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    // Keeps an argument with blanks in one piece once all are joined by spaces: a b becomes "a b".
    juce::String quoteArgument (const juce::String& arg)
    {
        return arg.containsAnyOf (" \t\"'") ? arg.quoted() : arg;
    }
} // namespace

//==============================================================================
struct SingleInstance::Connection
{
    int fd = -1;
    // Kept as raw bytes until the end, because a read may stop in the middle of a UTF-8 character.
    juce::MemoryBlock received;
};

SingleInstance::SingleInstance (const juce::String& applicationName, const juce::File& runtimeFolder)
    : lockFile (runtimeFolder.getChildFile (applicationName + ".lock")), socketFile (runtimeFolder.getChildFile (applicationName + ".socket"))
{
}

SingleInstance::~SingleInstance()
{
    stopListening();

    // The socket file is removed while the lock is still held. The other way round, a new first
    // instance could have its fresh socket deleted.
    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (socketFile.getFullPathName().toRawUTF8());
    }

    if (lockFd >= 0)
        ::close (lockFd); // releases the lock
}

juce::File SingleInstance::getRuntimeFolder()
{
    const auto* xdg = std::getenv ("XDG_RUNTIME_DIR");

    // The folder must be an absolute path to a directory that is ours and has no rights for
    // others: mode 0700 & 077 is 0 and passes, 0755 & 077 is 055 and does not.
    if (xdg != nullptr && *xdg == '/')
    {
        const juce::File folder { juce::String (juce::CharPointer_UTF8 (xdg)) };
        struct stat info
        {
        };

        if (::stat (folder.getFullPathName().toRawUTF8(), &info) == 0
            && S_ISDIR (info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0)
            return folder;
    }

    // A private folder of our own: created with mode 0700, and only used when
    // it really is ours and closed to everybody else.
    auto folder = juce::File ("/tmp").getChildFile ("kvx-updater-" + juce::String ((int) ::getuid()));
    ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);

    struct stat info
    {
    };

    // lstat does not follow links, so a symbolic link under this name is refused even if it leads
    // to a folder of ours.
    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISDIR (info.st_mode) && info.st_uid == ::getuid())
    {
        if ((info.st_mode & 077) != 0)
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

        return folder;
    }

    return {};
}

bool SingleInstance::handOverToRunningInstance (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (quoteArgument (juce::CharPointer_UTF8 (argv[i])));

    return handOverToRunningInstance (args.joinIntoString (" "));
}

// True means that another instance holds the lock, whether or not the message reached it. False
// means carry on, either as the first instance or without a guard.
bool SingleInstance::handOverToRunningInstance (const juce::String& commandLine)
{
    if (lockFile == juce::File())
        return false; // no private place for the lock: run unguarded rather than not at all

    // Close-on-exec matters for the lock: a child process that inherited the descriptor would keep
    // it held after this process has ended.
    lockFd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (lockFd < 0)
        return false;

    if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
    {
        // The first instance. Whatever socket lies there belongs to an
        // instance that has gone, since it no longer holds the lock.
        sockaddr_un address;

        if (fillAddress (socketFile, address))
        {
            ::unlink (address.sun_path);
            // Non-blocking, because acceptConnections() accepts until nothing is left and would
            // otherwise hang the message loop. Callers that connect before startListening() wait
            // in the backlog.
            listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

            if (listenFd >= 0
                && (::bind (listenFd, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (listenFd, 8) != 0))
            {
                ::close (listenFd);
                // The lock stays held without a socket, so this is still the first instance; later
                // ones just cannot deliver their command line.
                listenFd = -1;
            }
        }

        return false;
    }

    ::close (lockFd);
    lockFd = -1;

    // Another instance runs. It may still be starting up, so try to reach it
    // for a little while; give up quietly after that either way.
    sockaddr_un address;

    if (! fillAddress (socketFile, address))
        return true;

    const auto message = commandLine.toStdString();
    const auto deadline = juce::Time::getMillisecondCounter() + 700;

    do
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            break;

        if (::connect (fd, (sockaddr*) &address, sizeof (address)) == 0)
        {
            // Each send waits 0.3 s at most, so a running instance that hangs cannot hold this one
            // up for good.
            timeval timeout { 0, 300 * 1000 };
            ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

            size_t sent = 0;

            while (sent < message.size())
            {
                // Should the other side close early, MSG_NOSIGNAL turns the SIGPIPE that would end
                // this process into an error. Closing the socket afterwards marks the end of the
                // message, so an empty command line arrives too.
                const auto n = ::send (fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);

                if (n <= 0)
                    break;

                sent += (size_t) n;
            }

            ::close (fd);
            return true;
        }

        ::close (fd);
        juce::Thread::sleep (20);
    } while (juce::Time::getMillisecondCounter() < deadline);

    return true;
}

void SingleInstance::startListening (std::function<void (const juce::String&)> onAnotherInstance)
{
    if (listenFd < 0 || listening)
        return;

    callback = std::move (onAnotherInstance);
    listening = true;
    juce::LinuxEventLoop::registerFdCallback (listenFd, [this] (int)
                                              { acceptConnections(); });
}

// Stops the callbacks and drops open connections, but leaves the lock and the listening socket to
// the destructor: until then a later instance still finds this one running.
void SingleInstance::stopListening()
{
    if (! listening)
        return;

    listening = false;
    juce::LinuxEventLoop::unregisterFdCallback (listenFd);

    while (! connections.empty())
        closeConnection (connections.back().get());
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

        if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        {
            ::close (fd);
            continue;
        }

        // Held by pointer so that the address captured below stays valid when the vector grows.
        auto* connection = connections.emplace_back (std::make_unique<Connection>()).get();
        connection->fd = fd;
        juce::LinuxEventLoop::registerFdCallback (fd, [this, connection] (int)
                                                  { readFrom (connection); });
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

        // Nothing more for now; the loop calls again when further bytes or the end arrive.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;

        // End of the message: the other instance has said all it will.
        const auto commandLine = connection->received.toString();
        // This frees the connection, so the text is copied out before. The callback comes last and
        // may itself call stopListening().
        closeConnection (connection);

        if (callback != nullptr)
            callback (commandLine);

        return;
    }
}

void SingleInstance::closeConnection (Connection* connection)
{
    // Unregistered before the close, since the system may give the same number to the next
    // descriptor opened.
    juce::LinuxEventLoop::unregisterFdCallback (connection->fd);
    ::close (connection->fd);

    connections.erase (std::remove_if (connections.begin(), connections.end(), [connection] (auto& c)
                                       { return c.get() == connection; }),
                       connections.end());
}
