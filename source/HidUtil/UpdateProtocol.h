#pragma once

#include <cstdint>
#include <cstring>

//==============================================================================
/** The firmware transfer as the mixer in update mode speaks it, stated once
    for the transfer, the device layer, kvx-upd and the trace.

    Every report is 64 bytes both ways; byte 0 is its command or reply code,
    and bytes not set are 0. The tool sends a start report, then per block to
    be written a block start report and its data reports, then finish reports
    until the mixer says it has finished.

    The simulated mixer states these facts again on its own, so that the
    tests hold the tool against an independent reading of them.
*/
namespace UpdateProtocol
{
    /** The size of every input and output report. */
    constexpr int reportSize = 64;

    /** The blocks every start report describes, whether written or not. */
    constexpr int numBlocks = 10;

    //==============================================================================
    // Commands, byte 0 of an output report.
    constexpr uint8_t startCommand = 0xF0;
    constexpr uint8_t blockStartCommand = 0xF1;
    constexpr uint8_t finishCommand = 0xF2;
    constexpr uint8_t dataCommand = 0xF3;

    // Replies, byte 0 of an input report; byte 1 of a data or finish reply
    // is the percent done.
    constexpr uint8_t busyReply = 0xF7; // to a finish report: ask again
    constexpr uint8_t startAccepted = 0xF8;
    constexpr uint8_t accepted = 0xF9; // a block start, or a chunk that is not its block's last
    constexpr uint8_t blockDone = 0xFB; // the last chunk of a block
    constexpr uint8_t finished = 0xFC; // to a finish report
    constexpr uint8_t blockDoneAlt = 0xFE; // taken as blockDone

    constexpr int percentOffset = 1;

    /** Whether a reply accepts the last chunk of a block: both codes do. */
    constexpr bool endsBlock (uint8_t reply) noexcept { return reply == blockDone || reply == blockDoneAlt; }

    //==============================================================================
    // The start report: the version times 16 as a big-endian 16-bit number,
    // then one descriptor per block: its number (1 to 10) with the write bit,
    // its length (24 bits) and its CRC, both little-endian.
    constexpr int versionOffset = 2;
    constexpr int firstDescriptorOffset = 4;
    constexpr int descriptorSize = 6;
    constexpr uint8_t writeBit = 0x80;
    constexpr uint32_t maxBlockLength = (1u << 24) - 1;

    static_assert (firstDescriptorOffset + numBlocks * descriptorSize == reportSize,
                   "the ten descriptors fill the start report exactly");

    // A block start or data report names its block in byte 1; a data report
    // carries up to 62 bytes of it from byte 2 on, the last chunk of a block
    // padded with zeros.
    constexpr int blockNumberOffset = 1;
    constexpr int chunkOffset = 2;
    constexpr uint32_t chunkPayload = (uint32_t) (reportSize - chunkOffset);

    /** The data reports of a block of the given length; none for an empty one. */
    constexpr uint32_t chunksOf (uint32_t length) noexcept { return (length + chunkPayload - 1) / chunkPayload; }

    //==============================================================================
    /** A start report announcing version, its descriptors still empty. */
    inline void makeStart (uint8_t* report, int32_t version) noexcept
    {
        std::memset (report, 0, (size_t) reportSize);
        report[0] = startCommand;
        report[versionOffset] = (uint8_t) (version >> 4);
        report[versionOffset + 1] = (uint8_t) (version << 4);
    }

    /** Fills the descriptor of block index (0 to 9) in a start report. */
    inline void describeBlock (uint8_t* report, int index, bool write, uint32_t length, uint16_t crc) noexcept
    {
        auto* descriptor = report + firstDescriptorOffset + descriptorSize * index;
        descriptor[0] = (uint8_t) ((index + 1) | (write ? writeBit : 0));
        descriptor[1] = (uint8_t) length;
        descriptor[2] = (uint8_t) (length >> 8);
        descriptor[3] = (uint8_t) (length >> 16);
        descriptor[4] = (uint8_t) crc;
        descriptor[5] = (uint8_t) (crc >> 8);
    }

    /** The block start report of block index (0 to 9). */
    inline void makeBlockStart (uint8_t* report, int index) noexcept
    {
        std::memset (report, 0, (size_t) reportSize);
        report[0] = blockStartCommand;
        report[blockNumberOffset] = (uint8_t) (index + 1);
    }

    /** The data report of block index carrying count (at most 62) bytes. */
    inline void makeData (uint8_t* report, int index, const uint8_t* data, uint32_t count) noexcept
    {
        std::memset (report, 0, (size_t) reportSize);
        report[0] = dataCommand;
        report[blockNumberOffset] = (uint8_t) (index + 1);
        std::memcpy (report + chunkOffset, data, count < chunkPayload ? count : chunkPayload);
    }

    inline void makeFinish (uint8_t* report) noexcept
    {
        std::memset (report, 0, (size_t) reportSize);
        report[0] = finishCommand;
    }
} // namespace UpdateProtocol
