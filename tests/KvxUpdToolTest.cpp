/*
 * Runs the package tool as a child process and checks its exit codes, its printed text and the
 * packages it writes. Each test fills a temporary folder and starts the tool inside it, so the
 * arguments can be bare file names. Packages made by the tool are read back with the updater's own
 * parser, and damaged ones are made here by changing bytes of a good one or by building them
 * directly. Exit code 0 means done or accepted, 1 a file that was read and rejected, 2 a command
 * that could not be carried out.
 */
#include "support/Packages.h"
#include "support/ProgramRun.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>

namespace
{
    testprog::Run runTool (const juce::StringArray& args, const juce::File& workingFolder)
    {
        juce::StringArray command { KVX_UPD_TOOL };
        command.addArray (args);

        // ChildProcess has no working-folder option and Windows has no env
        // -C: the child starts in ours, set to the folder for the start.
        const auto ownFolder = juce::File::getCurrentWorkingDirectory();
        workingFolder.setAsCurrentWorkingDirectory();
        // The destructor runs after the return expression below, so the old folder comes back only
        // once the run has returned, and also if it throws. The working folder belongs to the
        // whole process, so two calls must not overlap on different threads.
        struct Restore
        {
            juce::File folder;
            ~Restore() { folder.setAsCurrentWorkingDirectory(); }
        } restore { ownFolder };

        return testprog::run (command, 10000);
    }

    // The load result is not checked: a file that cannot be read leaves the block empty and the
    // parser gets zero bytes. The bytes are freed on return, so callers use only the result's
    // plain values, such as version, lengths and CRCs.
    UpdPackage::Result parseFile (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return UpdPackage::parse (static_cast<const uint8_t*> (data.getData()), (int64_t) data.getSize());
    }
} // namespace

TEST (KvxUpdTool, MakeThenInfoRoundTripsEveryPadCaseSkipsAndTrailingBytes)
{
    TempFolder temp;
    // The lengths leave every remainder when divided by four, with an empty block among them.
    // There are nine, one fewer than the ten entries of a parsed result.
    const std::vector<size_t> lengths { 0, 1, 2, 3, 4, 61, 62, 63, 124 };
    juce::StringArray args { "make", "out.upd", "--version", "2.07" };

    for (size_t i = 0; i < lengths.size(); ++i)
    {
        const auto name = "b" + juce::String ((int) i) + ".bin";
        testpkg::writeTo (temp / name, testpkg::bytes (lengths[i], (uint32_t) i + 7));
        // Block index 3, three bytes long, is stored but marked as not to be written.
        args.addArray ({ "--block", i == 3 ? name + ":skip" : name });
    }

    testpkg::writeTo (temp / "tail.bin", testpkg::bytes (17));
    args.addArray ({ "--trailing", "tail.bin" });

    const auto made = runTool (args, temp.get());
    ASSERT_EQ (made.exitCode, 0) << made.output;

    // What the tool wrote is what the reader of the updater accepts, block for block.
    const auto result = parseFile (temp / "out.upd");
    ASSERT_TRUE (result.isValid());
    // "2.07" is held as the whole number 207.
    EXPECT_EQ (result.version, 207);

    // Index 9 was never given to the tool, so it must come back with length 0 and the write flag
    // off.
    for (size_t i = 0; i < 10; ++i)
    {
        const auto length = i < lengths.size() ? lengths[i] : 0;
        EXPECT_EQ (result.blocks[i].length, length) << i;
        EXPECT_EQ (result.blocks[i].write, i < lengths.size() && i != 3) << i;

        const auto expected = testpkg::bytes (length, (uint32_t) i + 7);
        // The CRC is expected over the block's own length only, without any padding.
        EXPECT_EQ (result.blocks[i].crc,
                   UpdPackage::crc16 (static_cast<const uint8_t*> (expected.getData()), (int64_t) length))
            << i;
    }

    const auto info = runTool ({ "info", "out.upd" }, temp.get());
    EXPECT_EQ (info.exitCode, 0) << info.output;
    EXPECT_TRUE (info.output.contains ("version:  2.07")) << info.output;
    EXPECT_TRUE (info.output.contains ("payload:  " + juce::String (result.payloadSize) + " bytes")) << info.output;
    // The table counts blocks from 1, so index 3 shows as 4; the rejection messages count from 0.
    EXPECT_TRUE (info.output.contains ("block  4  write N  length          3")) << info.output;
    EXPECT_TRUE (info.output.trimEnd().endsWith ("accepted")) << info.output;
}

TEST (KvxUpdTool, InfoRejectsWithTheFirstReasonAndExitCodes)
{
    TempFolder temp;
    testpkg::writeTo (temp / "blk.bin", testpkg::bytes (100));
    ASSERT_EQ (runTool ({ "make", "good.upd", "--version", "1.05", "--block", "blk.bin" }, temp.get()).exitCode, 0);

    // Every damaged variant below starts from its own copy of these bytes, so the changes do not
    // add up.
    juce::MemoryBlock data;
    (temp / "good.upd").loadFileAsData (data);

    // A damaged CRC: rejected with the block named.
    auto bad = data;
    // Flipping a bit changes the byte whatever its value was.
    static_cast<uint8_t*> (bad.getData())[72 + 50] ^= 1;
    testpkg::writeTo (temp / "bad.upd", bad);
    const auto badRun = runTool ({ "info", "bad.upd" }, temp.get());
    EXPECT_EQ (badRun.exitCode, 1);
    EXPECT_TRUE (badRun.output.contains ("rejected: block 0: stored CRC does not match the data")) << badRun.output;
    EXPECT_TRUE (badRun.output.contains ("BAD")) << badRun.output;

    // Version 0.00: valid blocks, but the updater would not take it.
    auto zero = data;
    // The three version digits sit at offsets 20 to 22, without a point; the copy leaves out the
    // string's terminator.
    std::memcpy (static_cast<uint8_t*> (zero.getData()) + 20, "000", 3);
    testpkg::writeTo (temp / "zero.upd", zero);
    const auto zeroRun = runTool ({ "info", "zero.upd" }, temp.get());
    EXPECT_EQ (zeroRun.exitCode, 1);
    EXPECT_TRUE (zeroRun.output.contains ("rejected: version 0.00")) << zeroRun.output;

    // Digits that give a negative version, and a file too short to hold any:
    // said as what they are, never as a made-up version.
    auto negative = data;
    // '/' is 0x2F, one below '0', so the last digit counts as -1 and the version is 0 * 100 + 0 *
    // 10 - 1 = -1.
    std::memcpy (static_cast<uint8_t*> (negative.getData()) + 20, "00/", 3);
    testpkg::writeTo (temp / "negative.upd", negative);
    const auto negativeRun = runTool ({ "info", "negative.upd" }, temp.get());
    EXPECT_EQ (negativeRun.exitCode, 1);
    EXPECT_TRUE (negativeRun.output.contains ("version:  -1 (bytes 0x30 0x30 0x2F, not three digits): not above 0.00"))
        << negativeRun.output;
    EXPECT_TRUE (negativeRun.output.contains ("rejected: version -1 is not above 0.00")) << negativeRun.output;
    EXPECT_FALSE (negativeRun.output.contains ("0.-")) << negativeRun.output;

    // With 22 bytes the last offset is 21, one short of the third digit at 22.
    testpkg::writeTo (temp / "stub.upd", testpkg::bytes (22));
    const auto stubRun = runTool ({ "info", "stub.upd" }, temp.get());
    EXPECT_EQ (stubRun.exitCode, 1);
    EXPECT_TRUE (stubRun.output.contains ("version:  missing: the file ends before the header's version digits"))
        << stubRun.output;
    EXPECT_FALSE (stubRun.output.contains ("unreadable")) << stubRun.output;

    // A truncated file.
    auto cut = data;
    cut.setSize (200);
    testpkg::writeTo (temp / "cut.upd", cut);
    EXPECT_EQ (runTool ({ "info", "cut.upd" }, temp.get()).exitCode, 1);

    EXPECT_EQ (runTool ({ "info", "missing.upd" }, temp.get()).exitCode, 2);
    EXPECT_EQ (runTool ({ "info" }, temp.get()).exitCode, 2);
    EXPECT_EQ (runTool ({ "frobnicate" }, temp.get()).exitCode, 2);
}

TEST (KvxUpdTool, MakeRefusesVersionsOutsideTheRangeAndBadArguments)
{
    TempFolder temp;
    testpkg::writeTo (temp / "blk.bin", testpkg::bytes (8));

    for (auto version : { "0.00", "10.00", "1.5", "abc", "-1.00" })
    {
        EXPECT_EQ (runTool ({ "make", "o.upd", "--version", version, "--block", "blk.bin" }, temp.get()).exitCode, 2)
            << version;
        // This relies on no earlier run having made o.upd; the accepted versions come after the
        // loop for that reason.
        EXPECT_FALSE ((temp / "o.upd").exists()) << version;
    }

    // 0.01 and 9.99 are the two ends of the accepted range, and the second also shows that a
    // package without blocks can be made.
    EXPECT_EQ (runTool ({ "make", "o.upd", "--version", "0.01", "--block", "blk.bin" }, temp.get()).exitCode, 0);
    EXPECT_EQ (runTool ({ "make", "o.upd", "--version", "9.99" }, temp.get()).exitCode, 0);
    EXPECT_EQ (runTool ({ "make", "o.upd", "--version", "1.00", "--block", "nope.bin" }, temp.get()).exitCode, 2);

    juce::StringArray eleven { "make", "o.upd", "--version", "1.00" };
    for (int i = 0; i < 11; ++i)
        eleven.addArray ({ "--block", "blk.bin" });
    // Eleven blocks are one more than a package's ten.
    EXPECT_EQ (runTool (eleven, temp.get()).exitCode, 2);
}

TEST (KvxUpdTool, BlocksOfSixteenMebibytesOrMoreAreRefusedAndRejected)
{
    // The mixer is told each block's length in 24 bits.
    TempFolder temp;
    // 16777215 is 2^24 - 1, the largest number 24 bits can hold; one byte more would need a 25th
    // bit.
    const auto largest = (size_t) UpdPackage::maxBlockLength;
    testpkg::writeTo (temp / "largest.bin", testpkg::bytes (largest));
    testpkg::writeTo (temp / "over.bin", testpkg::bytes (largest + 1));

    EXPECT_EQ (runTool ({ "make", "ok.upd", "--version", "1.00", "--block", "largest.bin" }, temp.get()).exitCode, 0);
    EXPECT_EQ (runTool ({ "info", "ok.upd" }, temp.get()).exitCode, 0);

    const auto refused = runTool ({ "make", "over.upd", "--version", "1.00", "--block", "over.bin" }, temp.get());
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_TRUE (refused.output.contains ("16777216 bytes; a block holds at most 16777215")) << refused.output;
    EXPECT_FALSE ((temp / "over.upd").exists());

    // Written by other means, such a package is rejected with its reason.
    const auto over = UpdPackage::build (100, { testpkg::block (8), { true, testpkg::bytes (largest + 1) } });
    // Written only after the check above that the refused run left no over.upd. Block 0 is good,
    // so the reason must name block 1.
    testpkg::writeTo (temp / "over.upd", over);
    const auto info = runTool ({ "info", "over.upd" }, temp.get());
    EXPECT_EQ (info.exitCode, 1);
    EXPECT_TRUE (info.output.contains ("rejected: block 1: 16777216 bytes, more than the 16777215 a block may hold"))
        << info.output;
}
