// kvx-upd flash where Linux's own services are the subject: a closed pipe
// on standard output, and the per-user guard's folder and lock file.

#include "support/TerminalFlash.h"
#include <unistd.h>

namespace
{
    /** Unbuffered writes to a descriptor, as standard output makes them. */
    class DescriptorText final : public std::streambuf
    {
    public:
        explicit DescriptorText (int descriptor)
            : fd (descriptor)
        {
        }

    protected:
        int overflow (int c) override
        {
            const char one = (char) c;
            return c == traits_type::eof() || ::write (fd, &one, 1) == 1 ? c : traits_type::eof();
        }

        std::streamsize xsputn (const char* data, std::streamsize n) override
        {
            const auto written = ::write (fd, data, (size_t) n);
            return written < 0 ? 0 : written;
        }

    private:
        const int fd;
    };
} // namespace

// flash ... | head -n 1: the reader goes after the first line. The update
// goes on to its end; only the progress lines stop.
TEST_F (TerminalFlash, AClosedOutputOnlyStopsTheProgressLines)
{
    writePackage ({ testpkg::block (62 * 30, true, 1) });
    MixerProtocol::Config slow;
    slow.replyDelayMs = 2;
    plugMixer (slow);
    options.yes = true;

    int ends[2] {};
    ASSERT_EQ (::pipe (ends), 0);
    ::close (ends[0]);
    DescriptorText closed (ends[1]);
    std::ostream closedOut (&closed);

    EXPECT_EQ (flash (closedOut, err), FlashCommand::complete) << err.str();
    ::close (ends[1]);
    expectBlocksDelivered();
}

// Two programs never talk to one mixer: without the per-user guard flash
// refuses, says why and where, and the mixer hears nothing.
TEST_F (TerminalFlash, WithoutTheGuardFlashRefusesAndSaysWhyAndWhere)
{
    writePackage (threeBlocks());
    plugMixer();
    options.yes = true;
    TempFolder temporary;
    const auto own = temporary.get().getChildFile ("kvx-updater-" + juce::String ((juce::int64)::geteuid()));

    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        juce::String where;
    };

    const Case cases[] = {
        { "a runtime folder open to others",
          [&] { ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0755); },
          runtime.get().getFullPathName() },
        { "a temporary folder somebody else made first",
          [&]
          {
              ::mkdir (own.getFullPathName().toRawUTF8(), 0777);
              ::chmod (own.getFullPathName().toRawUTF8(), 0777);
              ::unsetenv ("XDG_RUNTIME_DIR");
              options.runtimeFolder = SingleInstance::getRuntimeFolder (temporary.get(), &options.runtimeProblem);
          },
          own.getFullPathName() },
        { "a lock file that is a folder",
          [&]
          {
              ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
              options.runtimeFolder = runtime.get();
              runtime.get().getChildFile (juce::String (ProductFacts::applicationName) + ".lock").createDirectory();
          },
          runtime.get().getChildFile (juce::String (ProductFacts::applicationName) + ".lock").getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        err.str ({});
        c.prepare();

        EXPECT_EQ (flash(), FlashCommand::refused);
        EXPECT_NE (err.str().find ("cannot take the guard"), std::string::npos) << err.str();
        EXPECT_NE (err.str().find (c.where.toStdString()), std::string::npos) << err.str();
        EXPECT_EQ (reportsReceived(), 0);
    }
}
