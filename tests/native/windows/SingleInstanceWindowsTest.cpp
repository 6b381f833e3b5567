// The single-instance guard of the Windows build: a named mutex in the
// session's namespace and a named pipe for the hand-over.

#include "app/SingleInstance.h"
#include "support/HidTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace
{
    // The whole of a second start, from the mutex to the exit, must fit in this.
    constexpr int secondStartLimitMs = 2000;

    // This user's security id, held in storage.
    PSID userSid (juce::HeapBlock<char>& storage)
    {
        HANDLE token = nullptr;
        DWORD size = 0;

        if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
            return nullptr;

        GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        storage.malloc (size);
        const auto ok = GetTokenInformation (token, TokenUser, storage.get(), size, &size);
        CloseHandle (token);
        return ok ? reinterpret_cast<TOKEN_USER*> (storage.get())->User.Sid : nullptr;
    }

    // The user and session part of the guard's names, as anybody can work it out.
    juce::String sessionSuffix()
    {
        juce::HeapBlock<char> storage;
        wchar_t* text = nullptr;
        DWORD session = 0;
        ProcessIdToSessionId (GetCurrentProcessId(), &session);

        if (! ConvertSidToStringSidW (userSid (storage), &text))
            return {};

        const auto result = juce::String (text) + "-" + juce::String ((juce::int64) session);
        LocalFree (text);
        return result;
    }

    class SingleInstanceWindowsTest : public ::testing::Test
    {
    protected:
        // A name of this test's own: tests run side by side in one session.
        const juce::String appName = "kvx-test-" + juce::String::toHexString (juce::Random().nextInt64());
        const juce::File runtime = SingleInstance::getRuntimeFolder();
        juce::StringArray heard;

        // How long a second start waits for a first that does not answer to end.
        int closingLimitMs = SingleInstance::defaultClosingLimitMs;

        std::unique_ptr<SingleInstance> startFirst()
        {
            auto first = std::make_unique<SingleInstance> (appName, runtime);
            EXPECT_FALSE (first->handOverToRunningInstance (""));
            EXPECT_TRUE (first->isFirstInstance()) << first->getProblem();
            first->startListening ([this] (const juce::String& commandLine) { heard.add (commandLine); });
            return first;
        }

        // A second start on its own thread, so that this one goes on serving
        // the first instance's messages as its own process would.
        bool secondStart (const juce::String& commandLine, int& elapsedMs)
        {
            const auto started = juce::Time::getMillisecondCounter();
            auto result = std::async (std::launch::async,
                                      [this, commandLine]
                                      {
                                          SingleInstance second (
                                              appName, runtime, SingleInstance::defaultHandOverLimitMs, closingLimitMs);
                                          const auto handed = second.handOverToRunningInstance (commandLine);
                                          EXPECT_FALSE (second.isFirstInstance());
                                          return handed;
                                      });

            while (result.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
                pumpMessages (5);

            elapsedMs = (int) (juce::Time::getMillisecondCounter() - started);
            return result.get();
        }
    };
} // namespace

TEST_F (SingleInstanceWindowsTest, SecondStartHandsItsCommandLineToTheFirstAndEnds)
{
    auto first = startFirst();

    for (const juce::String commandLine : { "", "--second", "\"an argument with spaces\" --third" })
    {
        heard.clear();
        int elapsed = 0;
        EXPECT_TRUE (secondStart (commandLine, elapsed)) << commandLine;
        EXPECT_LT (elapsed, secondStartLimitMs);
        EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
        EXPECT_EQ (heard, juce::StringArray (commandLine));
    }

    // Once the first has gone, the next start is the first again.
    first.reset();
    SingleInstance next (appName, runtime);
    EXPECT_FALSE (next.handOverToRunningInstance ("--later"));
    EXPECT_TRUE (next.isFirstInstance());
}

TEST_F (SingleInstanceWindowsTest, ArgumentsAreJoinedAsTheyWereGiven)
{
    auto first = startFirst();
    SingleInstance second (appName, runtime);
    char program[] = "tool", plain[] = "--x", spaced[] = "a b";
    char* argv[] = { program, plain, spaced, nullptr };
    EXPECT_TRUE (second.handOverToRunningInstance (3, argv));
    EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
    EXPECT_EQ (heard, juce::StringArray ("--x \"a b\""));
}

TEST_F (SingleInstanceWindowsTest, AnOverLongCommandLineIsLeftOutNotCut)
{
    auto first = startFirst();
    int elapsed = 0;
    EXPECT_TRUE (secondStart (juce::String::repeatedString ("x", 100 * 1024), elapsed));
    EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
    EXPECT_EQ (heard, juce::StringArray (""));
}

TEST_F (SingleInstanceWindowsTest, ASecondStartGivesUpOnAFirstThatNeverListens)
{
    // The first holds the guard but never serves the pipe, as one that hangs
    // in its start-up: the second start still ends within its limits.
    closingLimitMs = 500;
    SingleInstance first (appName, runtime);
    ASSERT_FALSE (first.handOverToRunningInstance (""));
    ASSERT_TRUE (first.isFirstInstance());

    // The pipe holds one queued connection; the ones after it find it busy.
    int elapsed = 0;
    EXPECT_TRUE (secondStart ("--one", elapsed));
    EXPECT_TRUE (secondStart ("--two", elapsed));
    EXPECT_LT (elapsed, secondStartLimitMs + closingLimitMs + 500);
    EXPECT_TRUE (heard.isEmpty());
}

// A first instance that is closing has stopped listening but holds the guard
// until it has ended, perhaps for seconds while the system holds a report
// write. A second start is never told it was heard: it waits for the first
// to end and takes its place, or says that it is still closing.
TEST_F (SingleInstanceWindowsTest, ASecondStartDuringASlowQuitWaitsForTheFirstOrSaysItIsStillClosing)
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
                SingleInstance instance (appName, runtime, SingleInstance::defaultHandOverLimitMs, closingMs);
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
    }
}

// A client of the same user that connects and says nothing holds the pipe's
// one instance: it is let go after a while, and a quit never waits for it.
TEST_F (SingleInstanceWindowsTest, ASilentClientNeitherBlocksTheNextStartNorTheQuit)
{
    auto first = startFirst();
    const auto pipeName = first->getSocketFile().loadFileAsString().trim();
    ASSERT_TRUE (pipeName.startsWith ("\\\\.\\pipe\\")) << pipeName;

    auto silent =
        CreateFileW (pipeName.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (silent, INVALID_HANDLE_VALUE);
    pumpMessages (100);

    int elapsed = 0;
    EXPECT_TRUE (secondStart ("--after-a-silent-one", elapsed));
    EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
    EXPECT_EQ (heard, juce::StringArray ("--after-a-silent-one"));

    // Another silent one, then the quit.
    CloseHandle (silent);
    silent =
        CreateFileW (pipeName.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    pumpMessages (50);
    const auto stopAt = juce::Time::getMillisecondCounter();
    first->stopListening();
    EXPECT_LT (juce::Time::getMillisecondCounter() - stopAt, 500u);

    if (silent != INVALID_HANDLE_VALUE)
        CloseHandle (silent);
}

// The pipe is open to this user alone, and its name cannot be taken first:
// a pipe made beforehand under the name the guard once used keeps nothing
// from reaching the first instance.
TEST_F (SingleInstanceWindowsTest, ThePipeIsThisUsersAloneAndItsNameCannotBeTakenFirst)
{
    const auto predictable = "\\\\.\\pipe\\" + appName + "-" + sessionSuffix();
    juce::HeapBlock<char> user;
    const auto sid = userSid (user);

    auto squatter = CreateNamedPipeW (predictable.toWideCharPointer(),
                                      PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_WAIT,
                                      1,
                                      0,
                                      4096,
                                      0,
                                      nullptr);
    ASSERT_NE (squatter, INVALID_HANDLE_VALUE);

    auto first = startFirst();
    int elapsed = 0;
    EXPECT_TRUE (secondStart ("--past-the-squatter", elapsed));
    EXPECT_TRUE (pumpUntil ([this] { return heard.size() > 0; }));
    EXPECT_EQ (heard, juce::StringArray ("--past-the-squatter"));
    CloseHandle (squatter);

    // Every entry of the pipe's access list is this user's.
    const auto pipeName = first->getSocketFile().loadFileAsString().trim();
    auto pipe = CreateFileW (pipeName.toWideCharPointer(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (pipe, INVALID_HANDLE_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ (GetSecurityInfo (
                   pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor),
               (DWORD) ERROR_SUCCESS);
    ASSERT_NE (dacl, nullptr);
    EXPECT_GT (dacl->AceCount, 0);

    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        ASSERT_TRUE (GetAce (dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*> (ace);

        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE)
        {
            EXPECT_TRUE (EqualSid (&allowed->SidStart, sid)) << "an entry for somebody else";
        }
    }

    LocalFree (descriptor);
    CloseHandle (pipe);
}

// A mutex of the guard's name that this user may not open (somebody made it
// first): no guard, and the reason names the mutex.
TEST_F (SingleInstanceWindowsTest, AMutexThisUserMayNotOpenIsNoGuardAndSaysWhich)
{
    PSECURITY_DESCRIPTOR closed = nullptr;
    ASSERT_TRUE (ConvertStringSecurityDescriptorToSecurityDescriptorW (L"D:P", SDDL_REVISION_1, &closed, nullptr));
    SECURITY_ATTRIBUTES attributes { sizeof (attributes), closed, FALSE };
    const auto name = "Local\\" + appName + "-" + sessionSuffix();
    auto taken = CreateMutexW (&attributes, FALSE, name.toWideCharPointer());
    LocalFree (closed);
    ASSERT_NE (taken, nullptr);

    SingleInstance instance (appName, runtime, SingleInstance::defaultHandOverLimitMs, 500);
    EXPECT_FALSE (instance.handOverToRunningInstance ("--x"));
    EXPECT_FALSE (instance.isFirstInstance());
    EXPECT_TRUE (instance.getProblem().contains (name)) << instance.getProblem();
    CloseHandle (taken);
}
