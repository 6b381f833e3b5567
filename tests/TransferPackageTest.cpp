/*
 * Checks that a transfer sends the mixer only what it announced when the package file is altered,
 * cut short, swapped or deleted underneath it. The parameterised suite drives the transfer alone
 * and applies each change through one of two hooks: the callback of runPrepared, before the start
 * report, or afterReply, during the data. Two TransferRun tests repeat the idea through the
 * component, and the last test calls Transfer::readBlock directly on packages in memory. Indexes
 * given to dataByte and readBlock start at 0, while block numbers in reports start at 1.
 */
#include "support/TransferFixture.h"
#include "support/TransferHost.h"

// The package file changing under the tool: what the mixer is sent must be
// what the start report announced, or nothing.

namespace
{
    const std::vector<uint32_t> smallLengths { 130, 10, 70 };

    // File offset of a byte inside block index's data.
    int64_t dataByte (int index, int64_t offset)
    {
        // The offset is worked out from smallLengths, so it fits only packages whose first blocks
        // have these lengths. Index 1 with offset 5 is the sixth data byte of the block that
        // reports call 2.
        return testpkg::recordOffset (smallLengths, index) + UpdPackage::recordHeaderSize + offset;
    }

    juce::MemoryBlock anotherValidPackage()
    {
        // The lengths are those of smallLengths, so dataByte fits this package too, and comparing
        // lengths alone could not tell it from the announced one. The data has to give it away.
        return UpdPackage::build (
            105, { testpkg::block (130, true, 91), testpkg::block (10, true, 92), testpkg::block (70, true, 93) });
    }

    void changeByteOf (const juce::File& file, int64_t position)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        // XOR with a single bit changes the byte whatever its value, and the file keeps its size.
        // The position must lie inside the file, as nothing checks it here.
        static_cast<uint8_t*> (data.getData())[position] ^= 0x20;
        testpkg::writeTo (file, data);
    }

    void truncate (const juce::File& file, int64_t size)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        // Shrinking keeps the leading bytes. A size beyond the end of the file would grow the
        // block instead, so callers pass an offset inside it.
        data.setSize ((size_t) size);
        testpkg::writeTo (file, data);
    }

    struct ChangeCase
    {
        const char* name;
        bool beforeStart; // else after the first data reply of block 1
        std::function<void (const juce::File& package)> change;
        int firstBlockNotSent; // 1 to 3; block starts for earlier blocks only
    };

    // GoogleTest finds this through the namespace of its argument, so it must stay beside
    // ChangeCase. Failures then show the case name instead of raw bytes.
    void PrintTo (const ChangeCase& c, std::ostream* os) { *os << c.name; }
} // namespace

// The transfer alone: the announcement is made, the package changes, and
// the transfer runs on what it announced.
class TransferPackageChanges : public transferhost::TransferThroughHost,
                               public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P (TransferPackageChanges, EndInErrorWithoutSendingWhatWasNotAnnounced)
{
    const auto& t = GetParam();
    writePackage (smallBlocks());
    const auto package = folder / UpdPackage::preferredFileName;

    auto limits = transferhost::quick();
    // Short limits keep the table quick, as these cases end in an error and may have to wait for a
    // reply.
    limits.startReplyMs = limits.blockStartReplyMs = limits.dataReplyMs = limits.finishReplyMs = 300;
    limits.finishPauseMs = 5;
    auto& h = prepare ({}, limits);
    int replies = 0;

    if (! t.beforeStart)
        h.afterReply = [&] (const auto&)
        {
            // Counting from 0, reply 0 answers the start report, reply 1 the start of block 1 and
            // reply 2 its first chunk. The change therefore happens once, with block 1 still under
            // way.
            if (replies++ == 2)
                t.change (package);
        };

    runPrepared (
        [&] (Transfer::Announcement&)
        {
            // Runs when the announcement is already fixed but no report has gone out, so the
            // transfer still expects the old contents.
            if (t.beforeStart)
                t.change (package);
        });

    EXPECT_EQ (h.lastSequence(), SEQ_ERROR);

    // Changed before the start report: the mixer was told nothing at all.
    // Changed after it: the failure ran the finish phase.
    if (t.beforeStart)
        EXPECT_EQ (h.inspect ([] (const MixerProtocol& p) { return (int) p.getReports().size(); }), 0);
    else
        EXPECT_GT (finishReports(), 0);

    // A block must be checked before its block start goes out, not while its data is being sent.
    // With firstBlockNotSent at 2, block 1 has exactly one start and blocks 2 and 3 have none.
    for (int block = 1; block <= 3; ++block)
        EXPECT_EQ (reportsOf (0xF1, block), block < t.firstBlockNotSent ? 1 : 0) << "block " << block;

    expectOnlyAnnouncedBytesReceived();
}

// The cut before Start at dataByte (1, 5) leaves block 1 whole, yet nothing may be sent: the check
// before the start report has to cover the whole package. The same kind of damage during the
// transfer is noticed only when its block comes up, so a change in block 3 still lets blocks 1 and
// 2 start.
INSTANTIATE_TEST_SUITE_P (
    Table,
    TransferPackageChanges,
    ::testing::Values (
        ChangeCase { "replaced by another valid package before Start",
                     true,
                     [] (const juce::File& f) { testpkg::writeTo (f, anotherValidPackage()); },
                     1 },
        ChangeCase { "replaced by another valid package during the transfer",
                     false,
                     [] (const juce::File& f) { testpkg::writeTo (f, anotherValidPackage()); },
                     2 },
        ChangeCase { "truncated in the last block",
                     false,
                     [] (const juce::File& f) { truncate (f, dataByte (2, 40)); },
                     3 },
        ChangeCase { "truncated before Start", true, [] (const juce::File& f) { truncate (f, dataByte (1, 5)); }, 1 },
        ChangeCase { "removed before Start", true, [] (const juce::File& f) { f.deleteFile(); }, 1 },
        ChangeCase { "replaced by a folder before Start",
                     true,
                     [] (const juce::File& f)
                     {
                         // The file has to go first, because a folder cannot be created under a
                         // name that a file still holds.
                         f.deleteFile();
                         f.createDirectory();
                     },
                     1 },
        ChangeCase { "one byte of the last block changed",
                     false,
                     [] (const juce::File& f) { changeByteOf (f, dataByte (2, 33)); },
                     3 },
        ChangeCase { "one byte of the second block changed",
                     false,
                     [] (const juce::File& f) { changeByteOf (f, dataByte (1, 0)); },
                     2 },
        ChangeCase { "a write flag changed",
                     false,
                     [] (const juce::File& f) { changeByteOf (f, testpkg::recordOffset (smallLengths, 2) + 15); },
                     3 },
        ChangeCase { "removed during the transfer", false, [] (const juce::File& f) { f.deleteFile(); }, 2 }),
    [] (const auto& param)
    {
        // GoogleTest does not accept spaces or punctuation in test names, so "truncated before
        // Start" becomes "truncated_before_Start". Names must still differ after this.
        auto name = juce::String (param.param.name)
                        .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
        return name.replaceCharacter (' ', '_').toStdString();
    });

//==============================================================================
TEST_F (TransferRun, APackageGoneBeforeStartShowsTheErrorScreenAndTheMixerHearsNothing)
{
    // ready() has already accepted the package, so the deletion can only be noticed by the check
    // made at the start.
    auto& c = ready (smallBlocks());
    (packages / UpdPackage::preferredFileName).deleteFile();

    start();
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (sequence(), SEQ_ERROR);
    EXPECT_TRUE (c.cancelButton->isVisible());
    EXPECT_EQ (mixerState ([] (const MixerProtocol& p) { return (int) p.getReports().size(); }), 0);
}

TEST_F (TransferRun, TheRecheckNeverSwitchesToAFileWithOtherTables)
{
    // Start-up finds only the other file valid; then a valid preferred file
    // with other blocks appears. What was announced is sent, from the file
    // that holds it.
    specs = smallBlocks();
    auto damaged = anotherValidPackage();
    // One flipped bit in the first block's data makes its CRC wrong, which rules the preferred
    // file out at start-up.
    static_cast<uint8_t*> (damaged.getData())[dataByte (0, 3)] ^= 1;
    writePackage (UpdPackage::preferredFileName, damaged);
    writePackage (UpdPackage::otherFileName, UpdPackage::build (105, specs));
    addMixer().plug();
    pump();

    auto& c = create();
    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);

    // This must come after SEQ_READY: the tables of the other file are then already chosen, and
    // the preferred name suddenly looks usable.
    writePackage (UpdPackage::preferredFileName, anotherValidPackage());
    start();
    ASSERT_TRUE (waitForEnd());
    EXPECT_EQ (sequence(), SEQ_COMPLETE);

    expectEveryBlockDelivered();
}

namespace
{
    // A package in memory that fails the test on a read into no buffer.
    struct StrictStream final : public juce::MemoryInputStream
    {
        // With false the stream reads the caller's memory without copying it, so the package must
        // outlive the stream.
        explicit StrictStream (const juce::MemoryBlock& package)
            : juce::MemoryInputStream (package, false)
        {
        }

        int read (void* buffer, int bytesToRead) override
        {
            // An empty vector may give a null data pointer, so reading an empty block without care
            // would end up here.
            if (buffer == nullptr)
            {
                ADD_FAILURE() << "read of " << bytesToRead << " bytes into a null buffer";
                return 0;
            }

            return juce::MemoryInputStream::read (buffer, bytesToRead);
        }
    };
} // namespace

TEST (TransferBlockRead, EveryBlockIsCheckedAgainstItsAnnouncement)
{
    // Empty blocks, written or not, around a short one.
    const auto data =
        UpdPackage::build (105, { testpkg::block (0, true), testpkg::block (3, true, 5), testpkg::block (0, false) });
    const auto parsed = UpdPackage::parse (static_cast<const uint8_t*> (data.getData()), (int64_t) data.getSize());
    ASSERT_TRUE (parsed.isValid());

    Transfer::Announcement announcement;
    announcement.version = 105;

    for (size_t i = 0; i < 10; ++i)
    {
        announcement.write[i] = parsed.blocks[i].write;
        announcement.length[i] = parsed.blocks[i].length;
        announcement.crc[i] = parsed.blocks[i].crc;
    }

    std::vector<uint8_t> block;

    // The same vector serves all ten reads, so its size shows that readBlock resets it: block 1
    // leaves 3 bytes, and the empty block 2 must bring that back to 0.
    for (int i = 0; i < 10; ++i)
    {
        StrictStream in (data);
        EXPECT_TRUE (Transfer::readBlock (in, parsed.blocks[(size_t) i].dataOffset, announcement, i, block)) << i;
        EXPECT_EQ (block.size(), parsed.blocks[(size_t) i].length) << i;
    }

    // What was announced differs from the file: length, write flag, CRC; or
    // the file ends inside the block.
    auto wrongLength = announcement;
    wrongLength.length[1] = 4;
    auto wrongFlag = announcement;
    // Block 0 is empty, so the flag is the only difference and has to be compared for its own
    // sake.
    wrongFlag.write[0] = false;
    auto wrongCrc = announcement;
    // An empty block has no data to read, but its CRC must be compared all the same.
    wrongCrc.crc[0] = 0x1234;
    auto cut = data;
    // Keeps two of the three bytes of block 1, so the read comes up one byte short.
    cut.setSize ((size_t) parsed.blocks[1].dataOffset + 2);

    // Each call gets its own stream, so no result depends on where an earlier read stopped.
    StrictStream a (data), b (data), c (data), d (cut);
    EXPECT_FALSE (Transfer::readBlock (a, parsed.blocks[1].dataOffset, wrongLength, 1, block));
    EXPECT_FALSE (Transfer::readBlock (b, parsed.blocks[0].dataOffset, wrongFlag, 0, block));
    EXPECT_FALSE (Transfer::readBlock (c, parsed.blocks[0].dataOffset, wrongCrc, 0, block));
    EXPECT_FALSE (Transfer::readBlock (d, parsed.blocks[1].dataOffset, announcement, 1, block));
}
