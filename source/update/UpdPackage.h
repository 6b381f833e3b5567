#pragma once

#include "HidUtil/UpdateProtocol.h"
#include "update/PlainFile.h"
#include "ProductFacts.h"
#include <juce_core/juce_core.h>
#include <array>

//==============================================================================
/** The update package format: a 36-byte header with the version digits, then
    ten block records (tag, write flag, length, data, pad, CRC-16/XMODEM).
    All multi-byte numbers are little-endian.
*/
struct UpdPackage
{
    static constexpr int numBlocks = 10;
    static constexpr int headerSize = 36;
    static constexpr int recordHeaderSize = 36;
    static constexpr int fixedOverhead = 416; // header + ten record headers and CRCs
    static constexpr int firstDataOffset = headerSize + recordHeaderSize;
    static constexpr const char* blockTag = "KVXDIV2IR";
    static constexpr int tagLength = 9;
    static constexpr int writeFlagOffset = 15; // in a record header
    static constexpr int lengthOffset = 32; // in a record header

    /** The two accepted file names; the preferred one wins when both are valid. */
    static constexpr const char* preferredFileName = ProductFacts::preferredPackageName;
    static constexpr const char* otherFileName = ProductFacts::otherPackageName;

    /** The start report carries 24 bits of each block's length. */
    static constexpr uint32_t maxBlockLength = UpdateProtocol::maxBlockLength;

    /** CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final xor. */
    static uint16_t crc16 (const uint8_t* data, int64_t length) noexcept;

    /** Pad bytes after a block of the given length: 0, 3, 2, 1 for L mod 4 = 0..3. */
    static constexpr uint32_t padFor (uint32_t length) noexcept { return (4 - length % 4) % 4; }

    struct Block
    {
        bool write = false;
        uint32_t length = 0;
        uint16_t crc = 0; // computed over the data
        uint16_t storedCrc = 0;
        int64_t dataOffset = 0; // file offset of the data

        /** File offset of the stored CRC, after the data and its pad. */
        int64_t crcOffset() const noexcept { return dataOffset + (int64_t) length + (int64_t) padFor (length); }
    };

    /** Whether a record header begins with the tag. */
    static bool hasTag (const uint8_t* record, const char* tag = blockTag) noexcept;

    /** The write flag and length a whole record header gives, for a record
        whose data begins at dataOffset; the CRCs are left 0. */
    static Block blockOfRecord (const uint8_t* header, int64_t dataOffset) noexcept;

    /** Reads one record of a package parsed before, whose data begins at
        dataOffset, and checks that it still holds the block expected: its
        header (tag, write flag, length), then its data into data, and both
        its stored and its computed CRC against the expected one. False for
        a short read or any mismatch; nothing is allocated for a length that
        is not the one expected. */
    static bool readRecord (juce::InputStream& in,
                            int64_t dataOffset,
                            const Block& expected,
                            std::vector<uint8_t>& data,
                            const char* tag = blockTag);

    enum class Failure
    {
        none,
        truncatedHeader,
        badTag,
        truncatedRecord,
        badCrc,
        blockTooLarge,
        noPayload,
        unreadableFile,
        fileTooLarge,
        notRegularFile // a folder, a named pipe or a device: never a package
    };

    struct Result
    {
        int32_t version = -1; // header version, -1 when the header could not be read
        int32_t payloadSize = 0; // file size - 416 for a valid package, else 0
        Failure failure = Failure::truncatedHeader;
        int failedBlock = -1; // the block at fault, or -1
        int blocksRead = 0; // records that passed before the first fault
        std::array<Block, numBlocks> blocks {}; // filled as far as the records could be read
        juce::String fileProblem; // why the file could not be read, when it could not

        bool isValid() const noexcept { return failure == Failure::none; }
    };

    /** Validates a whole package held in memory, record by record: tag, then
        CRC. Never reads past size. The version is read before any check. */
    static Result parse (const uint8_t* data, int64_t size, const char* tag = blockTag);

    /** The same check over the first size bytes of a stream, read piece by
        piece so that the package is never held whole. A stream that gives
        fewer bytes than size promised fails as a truncated record. */
    static Result parse (juce::InputStream& in, int64_t size, const char* tag = blockTag);

    /** The check the tool makes of a whole stream: one over 2^31 - 1 bytes
        gives fileTooLarge with the header's version, anything else is parsed
        piece by piece. Memory used does not grow with the package. */
    static Result parseStream (juce::InputStream& in, const char* tag = blockTag);

    /** Opens a package file and runs parseStream on it. A file that cannot be
        opened gives unreadableFile, one that is no regular file
        notRegularFile (at once: nothing waits for a pipe), both with
        version -1. */
    static Result parseFile (const juce::File& file, const char* tag = blockTag);

    /** The same for a file opened already; a refused one gives its failure. */
    static Result parseOpened (const PlainFile::Opened<juce::InputStream>& opened, const char* tag = blockTag);

    /** The package the tool uses, from the two files in a folder. */
    struct Choice
    {
        juce::String fileName; // empty when neither file is usable
        Result package; // the chosen file's; what the start report announces

        bool isValid() const noexcept { return fileName.isNotEmpty(); }
    };

    /** Reads both files of the folder, the other one first, and chooses the
        preferred one when it is valid with a version above 0, else the other
        one on the same terms, else none. */
    static Choice choose (const juce::File& folder, const char* tag = blockTag);

    /** Reads the version digits of a header: 100 d0 + 10 d1 + d2 (digits unchecked). */
    static int32_t versionFromDigits (const uint8_t* digits) noexcept;

    /** Human-readable reason of a failure, for tools. */
    static juce::String describe (const Result& result);

    //==============================================================================
    struct BlockSpec
    {
        bool write = false;
        juce::MemoryBlock data;
    };

    /** Builds a valid package: version 1..999 written as three digits, exactly
        ten blocks (missing ones empty and skipped), pads and CRCs; trailing
        bytes appended after the tenth record. */
    static juce::MemoryBlock build (int version,
                                    const std::vector<BlockSpec>& blocks,
                                    const juce::MemoryBlock& trailing = {});

    /** A block's data: what remains of a stream of known length; nullptr for an empty block. */
    struct BlockSource
    {
        bool write = false;
        juce::InputStream* data = nullptr;
    };

    /** Writes the package that build() makes, its blocks streamed through one
        small buffer so that no block is ever held whole. False when a stream
        gave fewer bytes than its length promised or the output refused them. */
    static bool write (juce::OutputStream& out,
                       int version,
                       const std::vector<BlockSource>& blocks,
                       juce::InputStream* trailing = nullptr);
};
