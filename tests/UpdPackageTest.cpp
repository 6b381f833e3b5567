/*
 * Checks the CRC and the in-memory package parser, mostly by building a package, damaging it at a
 * computed offset and parsing it again. The tests rest on one layout: a 36-byte header with three
 * version digits at offset 20, then ten records, then optional trailing bytes. A record is a
 * 36-byte header with the tag, the write flag and the length, followed by data, pad and a two-byte
 * CRC. An empty record thus takes 38 bytes and ten of them with the header 416.
 */
#include "support/Packages.h"
#include <gtest/gtest.h>

namespace
{
    // Passes the block's whole size, so a test cuts a package by shrinking the block itself.
    UpdPackage::Result parse (const juce::MemoryBlock& data)
    {
        return UpdPackage::parse (static_cast<const uint8_t*> (data.getData()), (int64_t) data.getSize());
    }

    // There is no range check, and the pointer holds only until the block is resized.
    uint8_t* at (juce::MemoryBlock& data, int64_t offset) { return static_cast<uint8_t*> (data.getData()) + offset; }

    // The bit-by-bit register formulation the table-driven CRC must agree with.
    uint16_t referenceCrc (const uint8_t* data, int length)
    {
        // The register is 24 bits wide: the upper 16 hold the remainder and the low 8 take in the
        // next byte.
        uint32_t reg = 0;

        // The constant is the polynomial 0x11021 moved up by 8 bits. Its top bit cancels the one
        // just shifted out to bit 24, so the register never grows past 24 bits.
        auto step = [&reg] { reg = (reg & 0x800000) ? ((reg << 1) ^ 0x1102100) : (reg << 1); };

        for (int i = 0; i < length; ++i)
        {
            // OR is enough to insert the byte: the eight shifts before it left the low 8 bits
            // zero, and the constant has no bits there.
            reg |= data[i];
            for (int b = 0; b < 8; ++b)
                step();
        }

        // A byte needs 24 shifts to pass through the whole register. The last one has had only 8,
        // so 16 more are needed.
        for (int b = 0; b < 16; ++b)
            step();
        // The remainder stands in bits 8 to 23.
        return (uint16_t) (reg >> 8);
    }
} // namespace

TEST (Crc16, CheckValuesAndAgreementWithTheRegisterForm)
{
    // The usual check value of the CRC with polynomial 0x1021, initial value 0 and no reflection.
    // It ties the result to something other than the reference above.
    EXPECT_EQ (UpdPackage::crc16 (reinterpret_cast<const uint8_t*> ("123456789"), 9), 0x31C3);
    EXPECT_EQ (UpdPackage::crc16 (nullptr, 0), 0x0000);

    for (size_t length : { 1u, 2u, 61u, 62u, 63u, 1000u })
    {
        const auto data = testpkg::bytes (length, (uint32_t) length);
        const auto* p = static_cast<const uint8_t*> (data.getData());
        EXPECT_EQ (UpdPackage::crc16 (p, (int64_t) length), referenceCrc (p, (int) length)) << length;
    }
}

TEST (UpdPackage, ValidPackageGivesVersionPayloadAndBlockFacts)
{
    const auto package =
        UpdPackage::build (105, { testpkg::block (5), testpkg::block (0), testpkg::block (62, false) });
    const auto result = parse (package);

    ASSERT_TRUE (result.isValid());
    EXPECT_EQ (result.version, 105);
    // 416 is 36 + 10 * 38, so the payload size counts data, pads and trailing bytes but no headers
    // or CRCs.
    EXPECT_EQ (result.payloadSize, (int32_t) package.getSize() - 416);
    EXPECT_EQ (result.payloadSize, 5 + 3 + 62 + 2);
    EXPECT_TRUE (result.blocks[0].write);
    EXPECT_EQ (result.blocks[0].length, 5u);
    // 36 bytes of file header and 36 of record header.
    EXPECT_EQ (result.blocks[0].dataOffset, 72);
    EXPECT_TRUE (result.blocks[1].write);
    // With an initial value of 0, the CRC of no data is 0. The block is empty and still marked for
    // writing.
    EXPECT_EQ (result.blocks[1].crc, 0);
    EXPECT_FALSE (result.blocks[2].write);
    // Only three blocks were given to build, so this is one of the empty records that fill up the
    // ten.
    EXPECT_FALSE (result.blocks[9].write);
}

TEST (UpdPackage, PadFollowsTheLengthModuloFour)
{
    struct Case
    {
        uint32_t length;
        uint32_t pad;
    };

    for (auto c : { Case { 0, 0 }, Case { 4, 0 }, Case { 5, 3 }, Case { 6, 2 }, Case { 7, 1 }, Case { 8, 0 } })
    {
        EXPECT_EQ (UpdPackage::padFor (c.length), c.pad);

        // The next record starts L + P + 38 bytes further on, and the reader finds it.
        auto package = UpdPackage::build (110, { testpkg::block (c.length), testpkg::block (3) });
        const auto result = parse (package);
        ASSERT_TRUE (result.isValid()) << c.length;
        // For length 5 the pad is 3: the CRC is at 80, the next record at 82 and its data at 118,
        // which is 72 + 5 + 3 + 38.
        EXPECT_EQ (result.blocks[1].dataOffset, 72 + c.length + c.pad + 38) << c.length;

        // The CRC sits right after the pad: a flipped byte there is noticed.
        *at (package, 72 + c.length + c.pad) ^= 0x01;
        EXPECT_EQ (parse (package).failure, UpdPackage::Failure::badCrc) << c.length;
    }
}

TEST (UpdPackage, TrailingBytesAreCountedNotChecked)
{
    const auto package = UpdPackage::build (110, { testpkg::block (10) }, testpkg::bytes (33));
    const auto result = parse (package);

    ASSERT_TRUE (result.isValid());
    // The 33 trailing bytes count as they are, with no pad of their own, which gives 45.
    EXPECT_EQ (result.payloadSize, 10 + 2 + 33);
}

TEST (UpdPackage, FailuresKeepTheHeaderVersion)
{
    // These must be the lengths of the package below, since recordOffset works out from them where
    // each record starts.
    const std::vector<uint32_t> lengths { 5, 70 };
    const auto good = UpdPackage::build (123, { testpkg::block (5), testpkg::block (70) });

    struct Case
    {
        const char* name;
        // Changes bytes or the size of a fresh copy of the good package.
        std::function<void (juce::MemoryBlock&)> damage;
        UpdPackage::Failure failure;
        int block;
    };

    // The length is little-endian at offset 32 of a record, so 0x10 in its third byte adds 1 MiB
    // and gives 1048581, far past the end of the file. The two larger lengths also exceed the
    // block size limit, yet truncatedRecord is expected, so running past the end takes precedence.
    // Record 9 is empty, which puts its CRC right at offset 36.
    const std::vector<Case> cases {
        { "tag of block 0", [] (auto& p) { *at (p, 36) = 'X'; }, UpdPackage::Failure::badTag, 0 },
        { "tag of block 7",
          [&] (auto& p) { *at (p, testpkg::recordOffset (lengths, 7) + 8) = 'r'; },
          UpdPackage::Failure::badTag,
          7 },
        { "data of block 1",
          [&] (auto& p) { *at (p, testpkg::recordOffset (lengths, 1) + 36 + 69) ^= 0x80; },
          UpdPackage::Failure::badCrc,
          1 },
        { "stored CRC of block 9",
          [&] (auto& p) { *at (p, testpkg::recordOffset (lengths, 9) + 36) ^= 0xFF; },
          UpdPackage::Failure::badCrc,
          9 },
        { "truncated inside the last CRC",
          [] (auto& p) { p.setSize (p.getSize() - 1); },
          UpdPackage::Failure::truncatedRecord,
          9 },
        { "truncated inside a record header",
          [&] (auto& p) { p.setSize ((size_t) testpkg::recordOffset (lengths, 4) + 20); },
          UpdPackage::Failure::truncatedRecord,
          4 },
        { "truncated inside a tag",
          [&] (auto& p) { p.setSize ((size_t) testpkg::recordOffset (lengths, 2) + 4); },
          UpdPackage::Failure::truncatedRecord,
          2 },
        { "length past the end", [] (auto& p) { at (p, 36 + 32)[2] = 0x10; }, UpdPackage::Failure::truncatedRecord, 0 },
        { "length that would wrap an offset",
          [] (auto& p) { std::memset (at (p, 36 + 32), 0xFF, 4); },
          UpdPackage::Failure::truncatedRecord,
          0 },
        { "length of 2^31",
          [] (auto& p) { std::memcpy (at (p, 36 + 32), "\x00\x00\x00\x80", 4); },
          UpdPackage::Failure::truncatedRecord,
          0 },
    };

    for (const auto& c : cases)
    {
        auto package = good;
        c.damage (package);
        const auto result = parse (package);

        EXPECT_EQ (result.failure, c.failure) << c.name;
        EXPECT_EQ (result.failedBlock, c.block) << c.name;
        // A failed package reports no payload, even if the fault lies in the last record. The
        // version survives because all the damage is at offset 36 or later.
        EXPECT_EQ (result.payloadSize, 0) << c.name;
        EXPECT_EQ (result.version, 123) << c.name;
    }
}

TEST (UpdPackage, ShortFilesAndTheEmptyPackageAreRejected)
{
    // All ten records are intact here; the package is refused only because nothing is left after
    // subtracting 416.
    const auto empty = UpdPackage::build (105, {});
    ASSERT_EQ (empty.getSize(), 416u);
    const auto emptyResult = parse (empty);
    EXPECT_EQ (emptyResult.failure, UpdPackage::Failure::noPayload);
    EXPECT_EQ (emptyResult.version, 105);
    EXPECT_EQ (emptyResult.payloadSize, 0);

    // One byte after the tenth record makes it a package.
    EXPECT_TRUE (parse (UpdPackage::build (105, {}, testpkg::bytes (1))).isValid());

    // The version digits end at byte 23, so 22 bytes are too few to read it and give -1. The other
    // sizes end around the end of the header and one byte short of the first tag's end.
    for (size_t size : { 0u, 10u, 22u, 23u, 35u, 36u, 44u })
    {
        auto data = empty;
        data.setSize (size);
        const auto result = parse (data);
        EXPECT_FALSE (result.isValid()) << size;
        EXPECT_EQ (result.version, size >= 23 ? 105 : -1) << size;
    }
}

TEST (UpdPackage, VersionDigitsAreNotValidated)
{
    auto package = UpdPackage::build (105, { testpkg::block (1) });
    std::memcpy (at (package, 20), "000", 3);
    EXPECT_EQ (parse (package).version, 0);

    // Each character counts as its distance from '0'. The colon comes right after '9' and so
    // counts as 10.
    std::memcpy (at (package, 20), "1:5", 3);
    EXPECT_EQ (parse (package).version, 100 + 10 * 10 + 5);

    // The slash comes right before '0' and counts as -1. The sum is -1, the same value a file too
    // short for the digits gives, so isValid and not the version tells whether a package is good.
    std::memcpy (at (package, 20), "/99", 3);
    EXPECT_EQ (parse (package).version, -100 + 99);
    EXPECT_TRUE (parse (package).isValid()); // the caller decides about versions
}

TEST (UpdPackage, WriteFlagIsByteFifteenOfTheRecordHeader)
{
    // Ten empty records written byte by byte, apart from the writer: only a
    // 'Y' at offset 15 of a record marks its block for writing.
    auto hand = [] (int flagOffset, uint8_t flag)
    {
        // The block starts zeroed, so every record has length 0 and a stored CRC of 0, which is
        // right for no data.
        juce::MemoryBlock data (36 + 10 * 38, true);
        auto* p = static_cast<uint8_t*> (data.getData());
        std::memcpy (p + 20, "105", 3);

        for (int i = 0; i < 10; ++i)
        {
            auto* record = p + 36 + 38 * i;
            std::memcpy (record, "KVXDIV2IR", 9);
            record[flagOffset] = flag;
        }

        // One payload byte after the tenth record, so that the package is valid.
        data.append ("x", 1);
        return data;
    };

    EXPECT_TRUE (parse (hand (15, 'Y')).blocks[0].write);
    EXPECT_TRUE (parse (hand (15, 'Y')).blocks[9].write);
    EXPECT_FALSE (parse (hand (15, 'y')).blocks[0].write);
    EXPECT_FALSE (parse (hand (15, 'N')).blocks[0].write);
    EXPECT_FALSE (parse (hand (14, 'Y')).blocks[0].write);
    EXPECT_FALSE (parse (hand (16, 'Y')).blocks[0].write);
    // The package is valid with the flag in the wrong place, so the block was left unmarked by the
    // flag check and not by a failed parse.
    EXPECT_TRUE (parse (hand (16, 'Y')).isValid());

    // And the writer puts it there.
    const auto built = UpdPackage::build (105, { testpkg::block (3, true), testpkg::block (3, false) });
    EXPECT_EQ (static_cast<const uint8_t*> (built.getData())[36 + 15], 'Y');
    EXPECT_NE (static_cast<const uint8_t*> (built.getData())[36 + 41 + 15], 'Y');
}

TEST (UpdPackage, BlocksOfSixteenMebibytesOrMoreAreRejected)
{
    // The start report carries 24 bits of each length: 2^24 would be
    // announced as an empty block.
    const auto largest = (size_t) (1 << 24) - 1;
    // The small first block makes the expected index of the fault 1, which a field left at 0 would
    // not match.
    const auto fits = UpdPackage::build (105, { testpkg::block (4), testpkg::block (largest, true, 2) });
    EXPECT_TRUE (parse (fits).isValid());

    // The second length is 2^24 + 69. Its low 24 bits are 69, so cut to 24 bits it would pass for
    // a small block.
    for (size_t length : { largest + 1, largest + 70 })
    {
        // The block is not marked for writing and is refused all the same.
        const auto tooLarge = UpdPackage::build (105, { testpkg::block (4), testpkg::block (length, false, 2) });
        const auto result = parse (tooLarge);
        EXPECT_EQ (result.failure, UpdPackage::Failure::blockTooLarge) << length;
        EXPECT_EQ (result.failedBlock, 1) << length;
        EXPECT_EQ (result.version, 105) << length;
        EXPECT_TRUE (UpdPackage::describe (result).contains (juce::String ((juce::int64) length) + " bytes")) << length;
    }
}
