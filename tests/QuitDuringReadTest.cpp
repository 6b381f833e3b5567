#include "support/TransferFixture.h"
#include "update/PlainFile.h"
#include <atomic>
#include <condition_variable>
#include <mutex>

// A read of the package that the system holds (a stalled network share, a
// file that never gives its bytes) while the user quits: the component goes
// at once, and the read, whenever it returns, touches nothing that was freed.
namespace
{
    /** Holds every read that reaches it until opened; shared by the test and
        the stream, which may outlive both the test's component and the test. */
    struct Gate
    {
        void open()
        {
            const std::lock_guard<std::mutex> l (mutex);
            isOpen = true;
            changed.notify_all();
        }

        void pass()
        {
            std::unique_lock<std::mutex> l (mutex);
            entered = true;
            changed.notify_all();
            changed.wait (l, [this] { return isOpen; });
        }

        bool waitUntilEntered (int ms)
        {
            std::unique_lock<std::mutex> l (mutex);
            return changed.wait_for (l, std::chrono::milliseconds (ms), [this] { return entered; });
        }

        std::mutex mutex;
        std::condition_variable changed;
        bool isOpen = false, entered = false;
    };

    /** A package file whose reads wait at the gate first. */
    class HeldStream final : public juce::InputStream
    {
    public:
        HeldStream (std::unique_ptr<juce::InputStream> fileToRead, std::shared_ptr<Gate> gateToUse)
            : file (std::move (fileToRead))
            , gate (std::move (gateToUse))
        {
        }

        juce::int64 getTotalLength() override { return file->getTotalLength(); }
        bool isExhausted() override { return file->isExhausted(); }
        juce::int64 getPosition() override { return file->getPosition(); }
        bool setPosition (juce::int64 p) override { return file->setPosition (p); }

        int read (void* buffer, int bytes) override
        {
            gate->pass();
            return file->read (buffer, bytes);
        }

    private:
        std::unique_ptr<juce::InputStream> file;
        std::shared_ptr<Gate> gate;
    };

    struct HeldRead
    {
        const char* name;
        int heldOpen; // the transfer's opening of the package whose reads are held (0 = the first)
        bool released; // the read returns after the quit, or never
    };

    void PrintTo (const HeldRead& h, std::ostream* os) { *os << h.name; }
} // namespace

class QuitDuringRead : public TransferRun, public ::testing::WithParamInterface<HeldRead>
{
};

TEST_P (QuitDuringRead, TheComponentGoesAtOnceAndTheReadTouchesNothingFreed)
{
    const auto held = GetParam();
    auto& c = ready (smallBlocks(), {}, TransferTimeouts {});

    auto gate = std::make_shared<Gate>();
    auto opened = std::make_shared<std::atomic<int>> (0);

    // Only what the hook owns: it runs on a reading thread that may outlive
    // the test. From here on only the transfer opens the package.
    PlainFile::setReadHookForTesting (
        [gate, opened, heldOpen = held.heldOpen] (
            std::unique_ptr<juce::InputStream> stream) -> std::unique_ptr<juce::InputStream>
        {
            if (opened->fetch_add (1) == heldOpen)
                return std::make_unique<HeldStream> (std::move (stream), gate);

            return stream;
        });

    const struct Unhook
    {
        ~Unhook() { PlainFile::setReadHookForTesting (nullptr); }
    } unhook;

    start();
    // The message thread runs on while the worker gets there, as in the tool.
    ASSERT_TRUE (pumpUntil ([&gate] { return gate->waitUntilEntered (0); }, 20000)) << "no read reached the gate";
    pump (50);
    EXPECT_EQ (sequence(), SEQ_UPDATING);

    // The leave button's quit, then the window's teardown, as the
    // application runs them; both while the read is held.
    const auto quitAt = juce::Time::getMillisecondCounterHiRes();
    c.quitSequence();
    EXPECT_EQ (quits, 1);
    component.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - quitAt, 2000.0);

    // Nothing of the quit waited for the read; what it does once it returns
    // is the sanitizers' to judge. A read that never returns keeps nothing
    // from ending: the test's process ends with it still held.
    if (held.released)
    {
        gate->open();
        juce::Thread::sleep (300);
    }

    // The mixer heard no more than what came before the held read.
    EXPECT_EQ (finishReports(), 0);
}

INSTANTIATE_TEST_SUITE_P (Reads,
                          QuitDuringRead,
                          ::testing::Values (HeldRead { "CheckBeforeTheStart", 0, true },
                                             HeldRead { "CheckAfterTheStartReply", 1, true },
                                             HeldRead { "FirstBlock", 2, true },
                                             HeldRead { "FirstBlockNeverReturns", 2, false }),
                          [] (const auto& info) { return std::string (info.param.name); });
