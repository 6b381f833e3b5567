/*
 * Compares the two forms of UpdPackage::parse, one reading from memory and one from a juce stream,
 * by giving both the same bytes and the same size and comparing their results field by field. The
 * packages are cut at every size, changed at random bytes, or made of blocks too large for one
 * read. The last test concerns the stream form alone, with a stream that ends before the size it
 * was promised.
 */
#include "support/Packages.h"
#include <gtest/gtest.h>

namespace
{
    // The size is separate from the block, so a cut needs no copy. It must not exceed
    // data.getSize(), as the parser sees only a pointer and this number.
    UpdPackage::Result fromMemory (const juce::MemoryBlock& data, int64_t size)
    {
        return UpdPackage::parse (static_cast<const uint8_t*> (data.getData()), size);
    }

    // The stream holds all the data even when size is smaller, so the parser has to stop at size
    // and cannot rely on the stream ending there. The stream refers to data without copying it.
    UpdPackage::Result fromStream (const juce::MemoryBlock& data, int64_t size)
    {
        juce::MemoryInputStream in (data, false);
        return UpdPackage::parse (in, size);
    }

    // Blocks are compared for failed packages too, so both forms must leave the same values in
    // blocks they did not reach.
    void expectSame (const UpdPackage::Result& a, const UpdPackage::Result& b, const std::string& where)
    {
        EXPECT_EQ (a.version, b.version) << where;
        EXPECT_EQ (a.payloadSize, b.payloadSize) << where;
        EXPECT_EQ (a.failure, b.failure) << where;
        EXPECT_EQ (a.failedBlock, b.failedBlock) << where;
        EXPECT_EQ (a.blocksRead, b.blocksRead) << where;

        for (size_t i = 0; i < a.blocks.size(); ++i)
        {
            EXPECT_EQ (a.blocks[i].write, b.blocks[i].write) << where << " block " << i;
            EXPECT_EQ (a.blocks[i].length, b.blocks[i].length) << where << " block " << i;
            EXPECT_EQ (a.blocks[i].crc, b.blocks[i].crc) << where << " block " << i;
            EXPECT_EQ (a.blocks[i].storedCrc, b.blocks[i].storedCrc) << where << " block " << i;
            EXPECT_EQ (a.blocks[i].dataOffset, b.blocks[i].dataOffset) << where << " block " << i;
        }
    }

    // The lengths 0, 1, 61, 62, 63 and 300 need pads of 0, 3, 3, 2, 1 and 0 bytes, so every pad
    // length occurs.
    juce::MemoryBlock mixedPackage()
    {
        return UpdPackage::build (123,
                                  { testpkg::block (0),
                                    testpkg::block (1, true, 2),
                                    testpkg::block (61, false, 3),
                                    testpkg::block (62, true, 4),
                                    testpkg::block (63, true, 5),
                                    testpkg::block (300, true, 6) },
                                  testpkg::bytes (5, 9));
    }
} // namespace

TEST (UpdPackageStream, AgreesWithTheInMemoryCheckAtEveryTruncation)
{
    // Every cut of the file ends in some record's tag, header, data, pad or
    // CRC: both forms must find the same fault at the same block.
    const auto package = mixedPackage();

    // The package has 917 bytes: 416 of header and empty records, 496 of data and pads, and 5
    // trailing. The loop includes both 0 and the full size.
    for (int64_t size = 0; size <= (int64_t) package.getSize(); ++size)
        expectSame (fromMemory (package, size), fromStream (package, size), "size " + std::to_string (size));

    // Without this, two forms that both reject everything would also agree.
    EXPECT_TRUE (fromStream (package, (int64_t) package.getSize()).isValid());
}

TEST (UpdPackageStream, AgreesWithTheInMemoryCheckOnCorruptedBytes)
{
    const auto clean = mixedPackage();
    // The fixed seed repeats the same 300 changes on each run.
    juce::Random random (5);

    for (int trial = 0; trial < 300; ++trial)
    {
        auto package = clean;
        auto* bytes = static_cast<uint8_t*> (package.getData());
        const auto offset = (size_t) random.nextInt ((int) package.getSize());
        // The value is between 1 and 255, never 0, so the byte really changes. Some bytes are not
        // checked by the parser, so only agreement is expected, not a failure.
        bytes[offset] = (uint8_t) (bytes[offset] ^ (1 + random.nextInt (255)));

        expectSame (fromMemory (package, (int64_t) package.getSize()),
                    fromStream (package, (int64_t) package.getSize()),
                    "byte " + std::to_string (offset));
    }
}

TEST (UpdPackageStream, BlocksLargerThanOneReadAreCheckedWhole)
{
    // Blocks longer than the reading buffer, with a flipped byte in the last
    // piece of the second one: the CRC must run across the pieces.
    auto package =
        UpdPackage::build (200, { testpkg::block (700 * 1024, true, 1), testpkg::block (600 * 1024 + 3, true, 2) });
    const auto size = (int64_t) package.getSize();

    const auto good = fromStream (package, size);
    ASSERT_TRUE (good.isValid());
    expectSame (fromMemory (package, size), good, "valid");

    // This is the last data byte of block 1, just before its pad. The offset comes from the valid
    // parse above.
    static_cast<uint8_t*> (package.getData())[good.blocks[1].dataOffset + good.blocks[1].length - 1] ^= 1;
    const auto bad = fromStream (package, size);
    EXPECT_EQ (bad.failure, UpdPackage::Failure::badCrc);
    EXPECT_EQ (bad.failedBlock, 1);
}

TEST (UpdPackageStream, AStreamShorterThanPromisedIsNoPackage)
{
    // A file that shrinks between taking its length and reading it, by as
    // little as the last CRC byte.
    const auto package = UpdPackage::build (123, { testpkg::block (300), testpkg::block (0), testpkg::block (70) });
    const auto size = (int64_t) package.getSize();

    // The package has 788 bytes. Taking 1 or 2 off cuts the last CRC, 40 removes the last record
    // of 38 bytes and the CRC before it, and 300 ends inside the data of block 2.
    for (auto missing : { 1, 2, 40, 300 })
    {
        juce::MemoryInputStream in (package.getData(), package.getSize() - (size_t) missing, false);
        const auto result = UpdPackage::parse (in, size);
        EXPECT_FALSE (result.isValid()) << missing;
        EXPECT_EQ (result.failure, UpdPackage::Failure::truncatedRecord) << missing;
    }
}
