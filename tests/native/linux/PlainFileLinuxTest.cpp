// Only a regular file is a package, and a trace is only ever a regular file:
// named pipes, devices, folders and links as Linux has them.

#include "support/ProgramRun.h"
#include "support/TransferFixture.h"
#include "update/PlainFile.h"
#include "update/TransferTrace.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <thread>

namespace
{
    /** A named pipe nobody writes to. Whatever opens it and waits for a
        writer is let go after a while (the writing end opened and closed),
        and the pipe remembers it: opening a package or a trace never waits. */
    class IdlePipe final
    {
    public:
        explicit IdlePipe (const juce::File& pipeFile)
            : file (pipeFile)
        {
            // mkfifo fails if the name is taken, so what is there goes first. This is also how the
            // tests below swap a package for a pipe.
            file.deleteRecursively();
            made = ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
            // Started last, because watch() reads the path and both flags from the new thread at
            // once.
            guard = std::thread ([this] { watch(); });
        }

        ~IdlePipe()
        {
            // The flag must be set before the join, or watch() would loop on and the join would
            // not return. A thread still joinable when destroyed would end the whole program.
            stop = true;
            guard.join();
        }

        bool exists() const { return made; }
        bool wasWaitedOn() const { return waitedOn; }

    private:
        void watch()
        {
            const auto since = juce::Time::getMillisecondCounter();

            // The difference is unsigned, so it stays right even if the millisecond counter wraps
            // round to 0 meanwhile.
            while (! stop)
            {
                // A hang guard, not a measure: only an open that waits is let go.
                if (juce::Time::getMillisecondCounter() - since > 3000)
                {
                    // With O_NONBLOCK, opening a pipe for writing fails when nobody has its
                    // reading end open, so a valid descriptor means that somebody does. The open
                    // also wakes a reader stuck in its own open. Without the flag this thread
                    // would itself wait for a reader, and the destructor with it.
                    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

                    if (fd >= 0)
                    {
                        waitedOn = true;
                        ::close (fd);
                    }
                }

                juce::Thread::sleep (20);
            }
        }

        const juce::File file;
        bool made = false;
        // Atomic because the guard thread and the test's thread share them: one side writes what
        // the other reads.
        std::atomic<bool> stop { false }, waitedOn { false };
        std::thread guard;
    };

    bool isPipe (const juce::File& file)
    {
        // The word struct is needed here, since a function has the same name.
        struct stat info
        {
        };
        // lstat looks at the name itself, so a link to a pipe does not count as a pipe, and a
        // missing file gives false.
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
    }

    juce::MemoryBlock validPackage (uint32_t seed = 1)
    {
        return UpdPackage::build (105, { testpkg::block (130, true, seed), testpkg::block (10, false, seed + 1) });
    }
} // namespace

//==============================================================================
TEST (OnlyRegularFiles, APipeADeviceOrAFolderIsNoPackageAndIsRefusedAtOnce)
{
    TempFolder folder;
    // Declared after the folder and so destroyed before it: the guard thread has stopped by the
    // time the folder object goes.
    IdlePipe pipe (folder / "pipe.upd");
    ASSERT_TRUE (pipe.exists());

    // The two devices differ when read: /dev/zero gives bytes without end, /dev/null ends at once.
    // Both must be turned down for what they are, not for what they contain.
    const struct
    {
        juce::File file;
        const char* kind;
    } cases[] = {
        { folder / "pipe.upd", "a named pipe" },
        { juce::File ("/dev/zero"), "a device" },
        { juce::File ("/dev/null"), "a device" },
        { folder.get(), "a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        const auto result = UpdPackage::parseFile (c.file);
        EXPECT_EQ (result.failure, UpdPackage::Failure::notRegularFile);
        EXPECT_EQ (result.version, -1);
        EXPECT_TRUE (UpdPackage::describe (result).contains (c.kind)) << UpdPackage::describe (result);
        // The same refusal is checked one level lower, at the opening itself.
        EXPECT_EQ (PlainFile::openForReading (c.file).refusal, PlainFile::Refusal::notRegular);
    }

    // A package reached through a link is a regular file all the same.
    testpkg::writeTo (folder / "real.upd", validPackage());
    // The link is the argument, and the file it is called on is the target: link.upd points to
    // real.upd.
    ASSERT_TRUE ((folder / "real.upd").createSymbolicLink (folder / "link.upd", true));
    EXPECT_TRUE (UpdPackage::parseFile (folder / "link.upd").isValid());

    EXPECT_FALSE (pipe.wasWaitedOn());
}

TEST (OnlyRegularFiles, KvxUpdRefusesAPipeADeviceOrAFolderAtOnceAndKeepsItsOtherRefusals)
{
    TempFolder folder;
    IdlePipe pipe (folder / "pipe.upd");
    ASSERT_TRUE (pipe.exists());
    (folder / "kept").createDirectory();
    testpkg::writeTo (folder / "blk.bin", testpkg::bytes (100));

    // Larger than any package may be, and sparse: nothing of it is read.
    const auto big = (folder / "big.upd").getFullPathName();
    const auto fd = ::open (big.toRawUTF8(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE (fd, 0);
    // 3 << 30 is 3221225472 bytes, above the limit of 2147483647. The cast comes before the shift
    // because the result does not fit an int. ftruncate sets the size without writing any data.
    ASSERT_EQ (::ftruncate (fd, (off_t) 3 << 30), 0);
    ::close (fd);

    const auto path = [&] (const char* name) { return (folder / name).getFullPathName(); };

    // The exit code depends on the command as well as on the file: info and make end with 2 for
    // something that is not a regular file, flash ends with 1 for the same pipe, and info ends
    // with 1 for a regular file that is too large.
    const struct
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
    } cases[] = {
        { { "info", path ("pipe.upd") }, 2, "is a named pipe, not a regular file" },
        { { "info", "/dev/zero" }, 2, "is a device, not a regular file" },
        { { "info", path ("kept") }, 2, "is a folder, not a regular file" },
        { { "info", big }, 1, "rejected: the file is larger than 2147483647 bytes" },
        { { "flash", path ("pipe.upd"), "--yes" }, 1, "is a named pipe, not a regular file" },
        { { "make", path ("out.upd"), "--version", "1.00", "--block", path ("pipe.upd") }, 2, "is a named pipe" },
        { { "make", path ("pipe.upd"), "--version", "1.00", "--block", path ("blk.bin") }, 2, "is a named pipe" },
        { { "make", path ("kept"), "--version", "1.00", "--block", path ("blk.bin") }, 2, "is a folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        juce::StringArray command { KVX_UPD_TOOL };
        command.addArray (c.args);
        const auto run = testprog::run (command, 20000);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }

    // Nothing was written in their place.
    EXPECT_FALSE ((folder / "out.upd").exists());
    EXPECT_TRUE (isPipe (folder / "pipe.upd"));
    EXPECT_TRUE ((folder / "kept").isDirectory());
    // The guard notices a reader in any process, so this also covers the tool, which ran as a
    // child.
    EXPECT_FALSE (pipe.wasWaitedOn());
}

//==============================================================================
TEST_F (TransferRun, APackageThatIsAPipeAtStartUpIsPassedOverAtOnce)
{
    specs = smallBlocks();
    writePackage (UpdPackage::otherFileName, UpdPackage::build (105, specs));
    // The pipe takes the preferred name while the valid package has the other one, so the search
    // has to go past the pipe to find it.
    IdlePipe pipe (packages / UpdPackage::preferredFileName);
    ASSERT_TRUE (pipe.exists());
    addMixer().plug();
    pump();

    auto& c = create();
    EXPECT_EQ (c.packageValid, 1);
    EXPECT_EQ (c.packageFileName, UpdPackage::otherFileName);
    EXPECT_FALSE (pipe.wasWaitedOn());
}

TEST_F (TransferRun, APackageReplacedByAPipeBeforeStartEndsInErrorAndTheMixerHearsNothing)
{
    auto& c = ready (smallBlocks());
    // The package was accepted by ready() and is replaced only now, so the refusal has to come
    // from looking at the file again after the start.
    IdlePipe pipe (packages / UpdPackage::preferredFileName);
    ASSERT_TRUE (pipe.exists());

    start();
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (sequence(), SEQ_ERROR);
    EXPECT_TRUE (c.cancelButton->isVisible());
    // No report at all reached the mixer: the file is turned down before anything is sent.
    EXPECT_EQ (mixerState ([] (const MixerProtocol& p) { return (int) p.getReports().size(); }), 0);
    EXPECT_FALSE (pipe.wasWaitedOn());
}

TEST_F (TransferRun, APackageReplacedByAPipeDuringTheTransferIsNeverWaitedOn)
{
    MixerProtocol::Config config;
    config.replyDelayMs = 1;
    ready (smallBlocks(), config);
    // Declared outside the callback that creates it, so that the pipe stays in place until the
    // checks at the end.
    std::unique_ptr<IdlePipe> pipe;

    // Once the start was accepted: the next block's read meets the pipe.
    platform.setAfterInput (
        [&] (int, const std::vector<uint8_t>& reply)
        {
            // The null check makes the swap happen once only, and the check for an empty reply
            // must come before its first byte is read.
            if (pipe == nullptr && ! reply.empty() && reply[0] == MixerProtocol::startAccepted)
                pipe = std::make_unique<IdlePipe> (packages / UpdPackage::preferredFileName);
        });

    start();
    ASSERT_TRUE (waitForEnd());
    // The callback refers to the local pipe, so it is taken off once the transfer has ended.
    platform.setAfterInput (nullptr);
    // Without a swap the checks below would say nothing about a pipe.
    ASSERT_NE (pipe, nullptr);
    EXPECT_EQ (sequence(), SEQ_ERROR);
    // Unlike a refusal before the start, this one comes when the mixer has already accepted the
    // transfer, so it must still be told to finish.
    EXPECT_GT (finishReports(), 0);
    expectOnlyAnnouncedBytesReceived();
    EXPECT_FALSE (pipe->wasWaitedOn());
}

//==============================================================================
// A trace never destroys a file: not the package under another name, not what
// a link points to, not a pipe or a device.
TEST (TraceFile, IsOnlyEverANewOrRegularFileThatIsNotThePackageAndNoLinkIsFollowed)
{
    TempFolder folder;
    const auto package = folder / "p.upd";
    testpkg::writeTo (package, validPackage());
    juce::MemoryBlock packageBytes;
    package.loadFileAsData (packageBytes);
    testpkg::writeTo (folder / "other.txt", testpkg::bytes (50));
    testpkg::writeTo (folder / "plain.txt", testpkg::bytes (20));
    IdlePipe pipe (folder / "pipe");
    ASSERT_TRUE (pipe.exists());

    // symlink does not ask whether its target exists, which the dangling case relies on. The check
    // is an EXPECT because a failing ASSERT returns without a value, and this lambda returns the
    // link's file.
    const auto link = [&] (const juce::File& target, const char* name)
    {
        const auto file = folder / name;
        EXPECT_EQ (::symlink (target.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
        return file;
    };

    // A hard link is a second name for the same file: its path differs and it is no symbolic link,
    // so neither sign gives the package away.
    const auto hardLink = folder / "hard.txt";
    ASSERT_EQ (::link (package.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);

    const struct
    {
        const char* name;
        juce::File trace;
        bool written;
        const char* says;
    } cases[] = {
        { "the package", package, false, "is the update package" },
        { "a hard link to the package", hardLink, false, "is the update package" },
        { "a link to the package", link (package, "to-package"), false, "symbolic link" },
        { "a link to another file", link (folder / "other.txt", "to-other"), false, "symbolic link" },
        { "a dangling link", link (folder / "nothing-yet.txt", "dangling"), false, "symbolic link" },
        { "a named pipe", folder / "pipe", false, "a named pipe" },
        { "a device", juce::File ("/dev/null"), false, "a device" },
        { "a folder", folder.get(), false, "a folder" },
        { "a regular file", folder / "plain.txt", true, "" },
        { "a new file", folder / "new.txt", true, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String problem;
        // A refusal shows as a null trace with the reason in problem; the list names the files a
        // trace must not replace.
        auto trace = TransferTrace::create (c.trace, { package }, problem);
        EXPECT_EQ (trace != nullptr, c.written) << problem;
        EXPECT_TRUE (problem.contains (c.says)) << problem;

        if (trace != nullptr)
        {
            trace->note ("written");
            // The trace is destroyed before its file is read back, so that the note is looked for
            // in a finished file.
            trace.reset();
            // plain.txt held 20 bytes before; with the heading at the very start, the old content
            // was replaced and not added to.
            EXPECT_TRUE (c.trace.loadFileAsString().startsWith ("# trace of a firmware transfer"));
            EXPECT_TRUE (c.trace.loadFileAsString().contains ("# written"));
        }
    }

    // Compared after all the cases have run, so damage done by any one of them shows here.
    juce::MemoryBlock after, other;
    package.loadFileAsData (after);
    EXPECT_TRUE (after == packageBytes);
    (folder / "other.txt").loadFileAsData (other);
    EXPECT_TRUE (other == testpkg::bytes (50));
    // Opening a dangling link to create a file would have made its target.
    EXPECT_FALSE ((folder / "nothing-yet.txt").exists());
    EXPECT_TRUE (isPipe (folder / "pipe"));
    EXPECT_FALSE (pipe.wasWaitedOn());
}
