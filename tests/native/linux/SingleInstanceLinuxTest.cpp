#include "app/SingleInstance.h"
#include "support/HidTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <future>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
    const juce::String appName = ProductFacts::applicationName;

    // The whole of a second start, from the lock to the exit, must fit in this.
    constexpr int secondStartLimitMs = 2000;

    juce::File makeFolder (const juce::File& folder, mode_t mode)
    {
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
        ::chmod (folder.getFullPathName().toRawUTF8(), mode);
        return folder;
    }

    bool isRoot() { return ::geteuid() == 0; }

    const passwd* nobody() { return ::getpwnam ("nobody"); }

    bool giveToNobody (const juce::File& file)
    {
        const auto* user = nobody();
        return user != nullptr && ::chown (file.getFullPathName().toRawUTF8(), user->pw_uid, user->pw_gid) == 0;
    }

    sockaddr_un addressOf (const juce::File& file)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, file.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        return address;
    }

    // A socket bound at the path and left there, as a crashed instance leaves it.
    void leaveStaleSocket (const juce::File& file)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        auto address = addressOf (file);
        ASSERT_EQ (::bind (fd, (sockaddr*) &address, sizeof (address)), 0);
        ::close (fd);
        ASSERT_TRUE (file.exists());
    }

    // The lock as a running instance holds it, through a description of its own.
    struct HeldLock
    {
        explicit HeldLock (const juce::File& file)
            : fd (::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
        {
            held = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
        }

        ~HeldLock()
        {
            if (fd >= 0)
                ::close (fd);
        }

        int fd = -1;
        bool held = false;
    };

    bool lockIsTaken (const juce::File& file)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);

        if (fd < 0)
            return false;

        const auto taken = ::flock (fd, LOCK_EX | LOCK_NB) != 0;
        ::close (fd);
        return taken;
    }

    struct ScopedEnvironment
    {
        ScopedEnvironment (const char* nameToUse, const char* value)
            : name (nameToUse)
        {
            if (const auto* old = std::getenv (name))
                previous = old;

            if (value != nullptr)
                ::setenv (name, value, 1);
            else
                ::unsetenv (name);
        }

        ~ScopedEnvironment()
        {
            if (previous)
                ::setenv (name, previous->c_str(), 1);
            else
                ::unsetenv (name);
        }

        const char* name;
        std::optional<std::string> previous;
    };

    class SingleInstanceTest : public ::testing::Test
    {
    protected:
        TempFolder temp;
        juce::File run = makeFolder (temp / "run", 0700);

        juce::File lockFile() const { return run.getChildFile (appName + ".lock"); }
        juce::File socketFile() const { return run.getChildFile (appName + ".socket"); }

        // A first instance that hears hand-overs on this (the message) thread.
        std::unique_ptr<SingleInstance> startFirst()
        {
            auto first = std::make_unique<SingleInstance> (appName, run);
            EXPECT_FALSE (first->handOverToRunningInstance (""));
            EXPECT_TRUE (first->isFirstInstance());
            first->startListening ([this] (const juce::String& commandLine) { heard.add (commandLine); });
            return first;
        }

        // A second start, timed; it runs on its own thread so that this one
        // can go on serving the first instance, as its own process would.
        bool secondStart (const juce::String& commandLine, int& elapsedMs)
        {
            const auto started = juce::Time::getMillisecondCounter();
            auto result = std::async (std::launch::async,
                                      [this, commandLine]
                                      {
                                          SingleInstance second (
                                              appName, run, SingleInstance::defaultHandOverLimitMs, closingLimitMs);
                                          return second.handOverToRunningInstance (commandLine);
                                      });

            while (result.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready
                   && juce::Time::getMillisecondCounter() - started
                          < (juce::uint32) (3 * (secondStartLimitMs + closingLimitMs)))
                pumpMessages (5);

            if (result.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
            {
                elapsedMs = -1;
                unblock();
                return result.get();
            }

            elapsedMs = (int) (juce::Time::getMillisecondCounter() - started);
            return result.get();
        }

        // How long a second start waits for a first that does not answer to end.
        int closingLimitMs = SingleInstance::defaultClosingLimitMs;

        // What lets a second start that hangs go, so that a failing test ends.
        std::function<void()> unblock = [] {};
        juce::StringArray heard;
    };
} // namespace

TEST_F (SingleInstanceTest, SecondStartHandsItsCommandLineToTheFirstAndEnds)
{
    auto first = startFirst();

    for (const juce::String commandLine : { "", "--second", "\"an argument with spaces\" --third" })
    {
        heard.clear();
        int elapsed = 0;
        EXPECT_TRUE (secondStart (commandLine, elapsed)) << commandLine;
        EXPECT_GE (elapsed, 0);
        EXPECT_LT (elapsed, secondStartLimitMs);
        EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
        EXPECT_EQ (heard, juce::StringArray (commandLine));
    }

    // Once the first has gone, the next start is the first again.
    first.reset();
    EXPECT_FALSE (socketFile().exists());
    SingleInstance next (appName, run);
    EXPECT_FALSE (next.handOverToRunningInstance ("--later"));
    EXPECT_TRUE (next.isFirstInstance());
}

TEST_F (SingleInstanceTest, ArgumentsAreJoinedAsTheyWereGiven)
{
    auto first = startFirst();
    char program[] = "tool", plain[] = "--x", spaced[] = "a b";
    char* argv[] = { program, plain, spaced, nullptr };

    // In a thread of its own, as in a process of its own: the first answers
    // from this one.
    auto handedOver = std::async (std::launch::async,
                                  [&]
                                  {
                                      SingleInstance second (appName, run);
                                      return second.handOverToRunningInstance (3, argv);
                                  });

    EXPECT_TRUE (
        pumpUntil ([&] { return handedOver.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready; }));
    EXPECT_TRUE (handedOver.get());
    EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
    EXPECT_EQ (heard, juce::StringArray ("--x \"a b\""));
}

TEST_F (SingleInstanceTest, AnOverLongCommandLineIsLeftOutNotCut)
{
    auto first = startFirst();
    int elapsed = 0;
    EXPECT_TRUE (secondStart (juce::String::repeatedString ("x", 100 * 1024), elapsed));
    EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
    EXPECT_EQ (heard, juce::StringArray (""));
}

TEST_F (SingleInstanceTest, AStaleSocketIsReplacedByTheNextFirstInstance)
{
    leaveStaleSocket (socketFile());

    auto first = startFirst();
    int elapsed = 0;
    EXPECT_TRUE (secondStart ("--after-a-crash", elapsed));
    EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
    EXPECT_EQ (heard, juce::StringArray ("--after-a-crash"));
}

// A first instance that holds the lock but never answers: the second start
// gives up within the limits and still ends (it must not open a window).
TEST_F (SingleInstanceTest, ASecondStartGivesUpOnAFirstThatNeverAnswers)
{
    closingLimitMs = 500;

    enum class Listener
    {
        none,
        stale,
        neverAccepts,
        acceptsButNeverReads
    };

    for (const auto kind : { Listener::none, Listener::stale, Listener::neverAccepts, Listener::acceptsButNeverReads })
    {
        SCOPED_TRACE ((int) kind);
        ::unlink (socketFile().getFullPathName().toRawUTF8());
        HeldLock lock (lockFile());
        ASSERT_TRUE (lock.held);

        int listener = -1;
        std::vector<int> clients;

        if (kind == Listener::stale)
            leaveStaleSocket (socketFile());

        if (kind == Listener::neverAccepts || kind == Listener::acceptsButNeverReads)
        {
            listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto address = addressOf (socketFile());
            ASSERT_EQ (::bind (listener, (sockaddr*) &address, sizeof (address)), 0);
            ASSERT_EQ (::listen (listener, 0), 0);
        }

        if (kind == Listener::neverAccepts)
        {
            // Fill its queue, as a stopped or hung process lets it fill.
            for (int i = 0; i < 64; ++i)
            {
                const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                auto address = addressOf (socketFile());
                const auto connected = ::connect (fd, (sockaddr*) &address, sizeof (address)) == 0;
                const auto error = errno;
                clients.push_back (fd);

                if (! connected)
                {
                    ASSERT_EQ (error, EAGAIN);
                    break;
                }
            }
        }

        std::atomic<bool> stop { false };
        std::thread acceptor;

        if (kind == Listener::acceptsButNeverReads)
            acceptor = std::thread (
                [&]
                {
                    while (! stop)
                    {
                        pollfd entry { listener, POLLIN, 0 };

                        if (::poll (&entry, 1, 20) > 0)
                            clients.push_back (::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC));
                    }
                });

        unblock = [&]
        {
            ::shutdown (listener, SHUT_RDWR);
            ::close (listener);
            listener = -1;
        };

        int elapsed = 0;
        EXPECT_TRUE (secondStart (juce::String::repeatedString ("x", 60 * 1024), elapsed));
        EXPECT_GE (elapsed, 0) << "the second start did not give up";
        EXPECT_LT (elapsed, secondStartLimitMs + closingLimitMs);

        stop = true;

        if (acceptor.joinable())
            acceptor.join();

        for (auto fd : clients)
            if (fd >= 0)
                ::close (fd);

        if (listener >= 0)
            ::close (listener);

        unblock = [] {};
    }
}

// A first instance that is closing has stopped listening but holds the guard
// until it has ended, perhaps for seconds while the system holds a report
// write. A second start is never told it was heard: it waits for the first
// to end and takes its place, or says that it is still closing.
TEST_F (SingleInstanceTest, ASecondStartDuringASlowQuitWaitsForTheFirstOrSaysItIsStillClosing)
{
    for (const bool firstEnds : { true, false })
    {
        SCOPED_TRACE (firstEnds ? "the first ends" : "the first stays");
        heard.clear();
        auto first = startFirst();
        first->stopListening();

        constexpr int closingMs = 1500;
        std::atomic<bool> done { false };
        bool handedOver = false, stillClosing = false, tookOver = false;
        const auto started = juce::Time::getMillisecondCounter();

        std::thread second (
            [&]
            {
                SingleInstance instance (appName, run, SingleInstance::defaultHandOverLimitMs, closingMs);
                handedOver = instance.handOverToRunningInstance ("--second");
                stillClosing = instance.isStillClosing();
                tookOver = instance.isFirstInstance();
                done = true;
            });

        if (firstEnds)
        {
            pumpMessages (700);
            EXPECT_FALSE (done) << "the second start did not wait for the closing first";
            first.reset();
        }

        const auto ended = pumpUntil ([&] { return done.load(); }, 3 * closingMs + 2000);
        second.join();
        ASSERT_TRUE (ended);
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - started);

        EXPECT_TRUE (heard.isEmpty()) << heard.joinIntoString ("|");
        EXPECT_EQ (handedOver, ! firstEnds);
        EXPECT_EQ (tookOver, firstEnds);
        EXPECT_EQ (stillClosing, ! firstEnds);
        EXPECT_LT (elapsed, SingleInstance::defaultHandOverLimitMs + closingMs + 1000);

        if (! firstEnds)
        {
            EXPECT_GE (elapsed, closingMs);
        }
    }
}

// Only a real directory of this user's own, closed to everybody else, holds
// the guard; anything else is never used, so nobody else can hold our lock,
// answer on our socket or keep us from starting.
TEST_F (SingleInstanceTest, AFolderThatIsNotPrivatelyOursIsNeverUsed)
{
    struct Case
    {
        const char* name;
        std::function<juce::File (const juce::File&)> make;
    };

    const Case cases[] = {
        { "open to the group", [] (const juce::File& f) { return makeFolder (f, 0770); } },
        { "open to all", [] (const juce::File& f) { return makeFolder (f, 0755); } },
        { "world-writable and sticky", [] (const juce::File& f) { return makeFolder (f, 01777); } },
        { "a link to a private folder",
          [] (const juce::File& f)
          {
              auto target = makeFolder (f.getSiblingFile ("target"), 0700);
              ::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8());
              return f;
          } },
        { "a file",
          [] (const juce::File& f)
          {
              f.replaceWithText ("x");
              return f;
          } },
        { "missing", [] (const juce::File& f) { return f; } },
        { "another user's",
          [] (const juce::File& f)
          {
              auto folder = makeFolder (f, 0700);
              return giveToNobody (folder) ? folder : juce::File();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder place;
        const auto folder = c.make (place / "run");

        if (folder == juce::File())
        {
            EXPECT_FALSE (isRoot()) << "could not hand a folder to another user";
            continue;
        }

        EXPECT_FALSE (SingleInstance::isPrivateFolder (folder));

        // Even with a "running instance" in it, the folder decides nothing.
        std::unique_ptr<HeldLock> lock;

        if (folder.isDirectory() && ! folder.isSymbolicLink())
            lock = std::make_unique<HeldLock> (folder.getChildFile (appName + ".lock"));

        SingleInstance instance (appName, folder);
        EXPECT_FALSE (instance.handOverToRunningInstance ("--x")) << "would have exited";
        EXPECT_FALSE (instance.isFirstInstance());
        EXPECT_TRUE (instance.getProblem().isNotEmpty());
        EXPECT_FALSE (folder.getChildFile (appName + ".socket").exists());
    }

    // No folder at all: unguarded too, and never a lock at the top of the tree.
    SingleInstance none (appName, juce::File());
    EXPECT_FALSE (none.handOverToRunningInstance ("--x"));
    EXPECT_FALSE (none.isFirstInstance());
    EXPECT_TRUE (none.getProblem().isNotEmpty());
}

TEST_F (SingleInstanceTest, TheRuntimeFolderIsTheUsersOwnOrNone)
{
    const auto own = temp.get().getChildFile ("kvx-updater-" + juce::String ((juce::int64)::geteuid()));

    {
        // A private XDG_RUNTIME_DIR is the place.
        ScopedEnvironment xdg ("XDG_RUNTIME_DIR", run.getFullPathName().toRawUTF8());
        EXPECT_EQ (SingleInstance::getRuntimeFolder (temp.get()), run);
        EXPECT_FALSE (own.exists());
    }

    const auto open = makeFolder (temp / "open", 0755).getFullPathName().toStdString();

    for (const char* xdgValue : { (const char*) nullptr, "", "relative/run", "/nonexistent/run", open.c_str() })
    {
        SCOPED_TRACE (xdgValue == nullptr ? "unset" : xdgValue);
        ScopedEnvironment xdg ("XDG_RUNTIME_DIR", xdgValue);

        // Else our own folder in the temporary folder, made private.
        own.deleteRecursively();
        EXPECT_EQ (SingleInstance::getRuntimeFolder (temp.get()), own);
        EXPECT_TRUE (SingleInstance::isPrivateFolder (own));

        // Made open by somebody: refused, and left as it is.
        ::chmod (own.getFullPathName().toRawUTF8(), 0777);
        EXPECT_EQ (SingleInstance::getRuntimeFolder (temp.get()), juce::File());
        struct stat info
        {
        };
        ASSERT_EQ (::stat (own.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0777u);

        // Taken by another user before us: refused.
        own.deleteRecursively();
        makeFolder (own, 0700);

        if (giveToNobody (own))
            EXPECT_EQ (SingleInstance::getRuntimeFolder (temp.get()), juce::File());
        else
            EXPECT_FALSE (isRoot());

        // A link planted in its place: refused.
        own.deleteRecursively();
        ::symlink (run.getFullPathName().toRawUTF8(), own.getFullPathName().toRawUTF8());
        EXPECT_EQ (SingleInstance::getRuntimeFolder (temp.get()), juce::File());
        ::unlink (own.getFullPathName().toRawUTF8());
    }
}

// Another user's tool, running and holding its lock in its own private
// folder, neither stops our start nor is reachable from it.
TEST_F (SingleInstanceTest, AnotherUsersRunningInstanceNeverStopsOurs)
{
    if (! isRoot() || nobody() == nullptr)
        GTEST_SKIP() << "needs root to run a process as another user";

    auto shared = makeFolder (temp / "shared", 01777);
    auto theirs =
        makeFolder (shared.getChildFile ("kvx-updater-" + juce::String ((juce::int64) nobody()->pw_uid)), 0700);
    ASSERT_TRUE (giveToNobody (theirs));
    const auto theirLock = theirs.getChildFile (appName + ".lock");

    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray { "setpriv",
                                                   "--reuid=nobody",
                                                   "--regid=nogroup",
                                                   "--clear-groups",
                                                   "flock",
                                                   "--no-fork",
                                                   theirLock.getFullPathName(),
                                                   "sleep",
                                                   "60" },
                               0));
    ASSERT_TRUE (pumpUntil ([&] { return lockIsTaken (theirLock); }, 5000));

    // Their folder, even when it is named to us, is not ours to use.
    {
        ScopedEnvironment xdg ("XDG_RUNTIME_DIR", theirs.getFullPathName().toRawUTF8());
        const auto folder = SingleInstance::getRuntimeFolder (shared);
        EXPECT_NE (folder, theirs);
        EXPECT_TRUE (SingleInstance::isPrivateFolder (folder));

        SingleInstance inTheirs (appName, theirs);
        EXPECT_FALSE (inTheirs.handOverToRunningInstance ("--x")) << "their lock stopped our start";
        EXPECT_FALSE (inTheirs.isFirstInstance());

        SingleInstance ours (appName, folder);
        EXPECT_FALSE (ours.handOverToRunningInstance ("--x"));
        EXPECT_TRUE (ours.isFirstInstance());
    }

    EXPECT_TRUE (lockIsTaken (theirLock));
    holder.kill();
}
