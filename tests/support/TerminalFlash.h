/*
 * Provides a fixture that runs the flash command and lets a test look at both ends of the
 * transfer. A test writes a package, plugs in a mixer, sets the answers, flags or interrupt, and
 * calls flash(), which builds a new console and command from those members and returns the
 * command's result. The command's text then lies in the given streams, and expectBlocksDelivered()
 * compares what the mixer received with the blocks writePackage() kept.
 */
#pragma once

// kvx-upd flash run in-process on the simulated HID service.

#include "FlashCommand.h"
#include "app/SingleInstance.h"
#include "support/HidTestSupport.h"
#include "support/Packages.h"
#include "support/TempFolder.h"
#include "support/TransferRig.h"
#include "support/UpdaterFixture.h"
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace terminalflash
{
    inline TransferTimeouts quickTimeouts()
    {
        TransferTimeouts t;
        t.startReplyMs = 300;
        t.blockStartReplyMs = 300;
        t.dataReplyMs = 300;
        t.finishReplyMs = 300;
        t.finishPauseMs = 5;
        return t;
    }

    // The middle block is marked as not to be written, so the delivery check expects blocks 1 and
    // 3 whole (130 and 70 bytes) and nothing at all for block 2.
    inline std::vector<UpdPackage::BlockSpec> threeBlocks()
    {
        return { testpkg::block (130, true, 1), testpkg::block (10, false, 2), testpkg::block (70, true, 3) };
    }

    /** What a stream was given, readable from another thread while it is written. */
    class SharedText final : public std::streambuf
    {
    public:
        std::string get() const
        {
            const std::lock_guard<std::mutex> l (mutex);
            return text;
        }

    protected:
        // No put area is ever set, so single characters come straight here and get() sees them
        // without a flush.
        int overflow (int c) override
        {
            if (c != traits_type::eof())
            {
                const std::lock_guard<std::mutex> l (mutex);
                text += (char) c;
            }

            return c;
        }

        // The whole run is appended under one lock, so a reader never sees part of it.
        std::streamsize xsputn (const char* data, std::streamsize n) override
        {
            const std::lock_guard<std::mutex> l (mutex);
            text.append (data, (size_t) n);
            return n;
        }

    private:
        mutable std::mutex mutex;
        std::string text;
    };
} // namespace terminalflash

using namespace terminalflash;

//==============================================================================
/** flash run in-process on the simulated HID service, with a console whose
    streams, terminal flags, answers and Ctrl-C the test sets. */
class TerminalFlash : public ::testing::Test
{
protected:
    TerminalFlash()
    {
        // The 1 overwrites a value already set, so the machine's own language setting does not
        // carry into the test.
        setenv ("LANGUAGE", "en", 1);
        HidPlatform::setCurrent (&platform);
        ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
        options.package = folder / "pkg.upd";
        options.timeouts = quickTimeouts();
        options.runtimeFolder = runtime.get();
    }

    ~TerminalFlash() override
    {
        // The mixer was built on the platform and goes first. The current platform is then cleared
        // before the member it points to is destroyed.
        mixer.reset();
        HidPlatform::setCurrent (nullptr);
    }

    void writePackage (const std::vector<UpdPackage::BlockSpec>& blocks, int version = 110)
    {
        // Copied afresh, not assigned: the framework's assignment of an empty
        // memory block passes a null pointer to memcpy.
        specs.clear();
        specs.insert (specs.end(), blocks.begin(), blocks.end());
        testpkg::writeTo (options.package, UpdPackage::build (version, blocks));
    }

    // A second call replaces the mixer, which invalidates the reference returned by the first.
    SimulatedMixer& plugMixer (MixerProtocol::Config config = {}, int32_t release = 0x0105)
    {
        mixer = std::make_unique<SimulatedMixer> (platform, std::move (config));
        mixer->plug (0x01000000, release);
        pumpMessages (20);
        return *mixer;
    }

    // Both streams keep their text between calls, so a second run appends to the first one's
    // output.
    int flash() { return flash (out, err); }

    int flash (std::ostream& toOut, std::ostream& toErr)
    {
        FlashCommand::Console console { toOut, toErr };
        console.inputIsTerminal = inputIsTerminal;
        console.outputIsTerminal = outputIsTerminal;
        // A set readLine replaces the answers entirely. Otherwise each call uses up one answer,
        // and an empty list returns false: with one answer, the first call succeeds and the second
        // fails.
        console.readLine = [this] (std::string& line)
        {
            if (readLine != nullptr)
                return readLine (line);

            if (answers.empty())
                return false;

            line = answers.front();
            answers.erase (answers.begin());
            return true;
        };
        // Read afresh at each call, so a test may set the flag from another thread or from
        // readLine during the run.
        console.interrupted = [this] { return interrupt.load(); };
        return FlashCommand (options, console).run();
    }

    int reportsReceived()
    {
        return mixer == nullptr ? 0
                                : mixer->inspect ([] (const MixerProtocol& p) { return (int) p.getReports().size(); });
    }

    /** Every written block arrived whole and byte-exact. */
    void expectBlocksDelivered()
    {
        // Needs plugMixer() and writePackage() first: the mixer pointer is not checked, and
        // without specs no block is compared.
        mixer->inspect (
            [&] (const MixerProtocol& p)
            {
                EXPECT_TRUE (p.getViolations().empty());
                blockchecks::expectEveryBlockDelivered (p, specs);
            });
    }

    TempFolder folder, runtime;
    SimulatedHidPlatform platform;
    // Declared after the platform, so that it is also destroyed before it.
    std::unique_ptr<SimulatedMixer> mixer;
    std::vector<UpdPackage::BlockSpec> specs;
    FlashCommand::Options options;
    std::ostringstream out, err;
    bool inputIsTerminal = false, outputIsTerminal = false;
    std::vector<std::string> answers;
    std::function<bool (std::string&)> readLine; // in place of the answers, when set
    std::atomic<bool> interrupt { false };
};
