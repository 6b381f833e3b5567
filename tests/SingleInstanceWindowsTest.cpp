// The single-instance guard of the Windows build: a named mutex in the
// session's namespace and a named pipe for the hand-over.

#include "app/SingleInstance.h"
#include "support/HidTestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
    // The whole of a second start, from the mutex to the exit, must fit in this.
    constexpr int secondStartLimitMs = 2000;

    class SingleInstanceWindowsTest : public ::testing::Test
    {
    protected:
        // A name of this test's own: tests run side by side in one session.
        const juce::String appName = "kvx-test-" + juce::String::toHexString (juce::Random().nextInt64());
        const juce::File runtime = SingleInstance::getRuntimeFolder();
        juce::StringArray heard;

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
                                          SingleInstance second (appName, runtime);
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
    // in its start-up: the second start still ends within its limit.
    SingleInstance first (appName, runtime);
    ASSERT_FALSE (first.handOverToRunningInstance (""));
    ASSERT_TRUE (first.isFirstInstance());

    // The pipe holds one queued connection; the ones after it find it busy.
    int elapsed = 0;
    EXPECT_TRUE (secondStart ("--one", elapsed));
    EXPECT_TRUE (secondStart ("--two", elapsed));
    EXPECT_LT (elapsed, secondStartLimitMs + 500);
    EXPECT_TRUE (heard.isEmpty());
}

TEST_F (SingleInstanceWindowsTest, AnotherApplicationNameOrFolderHasAGuardOfItsOwn)
{
    auto first = startFirst();
    const juce::File elsewhere = runtime.getChildFile ("kvx-other-" + appName);

    for (auto [name, folder] : { std::pair { appName + "-other", runtime }, std::pair { appName, elsewhere } })
    {
        SingleInstance other (name, folder);
        EXPECT_FALSE (other.handOverToRunningInstance ("--x"));
        EXPECT_TRUE (other.isFirstInstance()) << name << " " << folder.getFullPathName();
    }

    pumpMessages (100);
    EXPECT_TRUE (heard.isEmpty());
}
