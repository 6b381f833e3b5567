#include "UpdPackage.h"
#include "Crc16.h"

namespace
{
    uint32_t readLE32 (const uint8_t* p) noexcept
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    uint16_t readLE16 (const uint8_t* p) noexcept
    {
        return (uint16_t) (p[0] | (p[1] << 8));
    }
} // namespace

uint16_t UpdPackage::crc16 (const uint8_t* data, int64_t length) noexcept
{
    return length > 0 ? Crc16::compute (data, length) : 0;
}

int32_t UpdPackage::versionFromDigits (const uint8_t* digits) noexcept
{
    return 100 * (digits[0] - 48) + 10 * (digits[1] - 48) + (digits[2] - 48);
}

UpdPackage::Result UpdPackage::parse (const uint8_t* data, int64_t size, const char* tag)
{
    Result result;

    if (data == nullptr || size > std::numeric_limits<int32_t>::max())
        return result;

    // The version is read before anything is checked, as far as the file
    // holds its digits at all.
    if (size >= 23)
        result.version = versionFromDigits (data + 20);

    if (size < headerSize)
        return result;

    auto& blocks = result.blocks;
    int64_t recordStart = headerSize;

    for (int i = 0; i < numBlocks; ++i)
    {
        result.failedBlock = i;

        // Every bound is checked in 64 bits against what is really there, so a
        // length field can neither point past the end nor wrap an offset.
        if (size - recordStart < tagLength)
        {
            result.failure = Failure::truncatedRecord;
            return result;
        }

        if (std::memcmp (data + recordStart, tag, tagLength) != 0)
        {
            result.failure = Failure::badTag;
            return result;
        }

        if (size - recordStart < recordHeaderSize)
        {
            result.failure = Failure::truncatedRecord;
            return result;
        }

        auto& block = blocks[(size_t) i];
        block.write = data[recordStart + 15] == 'Y';
        block.length = readLE32 (data + recordStart + 32);
        block.dataOffset = recordStart + recordHeaderSize;

        const int64_t crcOffset = block.dataOffset + (int64_t) block.length + (int64_t) padFor (block.length);

        if (crcOffset + 2 > size)
        {
            result.failure = Failure::truncatedRecord;
            return result;
        }

        block.crc = crc16 (data + block.dataOffset, block.length);
        block.storedCrc = readLE16 (data + crcOffset);

        if (block.crc != block.storedCrc)
        {
            result.failure = Failure::badCrc;
            return result;
        }

        result.blocksRead = i + 1;
        recordStart = crcOffset + 2;
    }

    result.failedBlock = -1;

    if (size == fixedOverhead)
    {
        result.failure = Failure::noPayload;
        return result;
    }

    result.failure = Failure::none;
    result.payloadSize = (int32_t) (size - fixedOverhead);
    return result;
}

juce::String UpdPackage::describe (const Result& result)
{
    const auto block = "block " + juce::String (result.failedBlock);

    switch (result.failure)
    {
        case Failure::none:
            return "valid";
        case Failure::truncatedHeader:
            return "file too short for the package header";
        case Failure::badTag:
            return block + ": tag is not " + juce::String (blockTag);
        case Failure::truncatedRecord:
            return block + ": record runs past the end of the file";
        case Failure::badCrc:
            return block + ": stored CRC does not match the data";
        case Failure::noPayload:
            return "the package holds no data at all";
    }

    return {};
}

juce::MemoryBlock UpdPackage::build (int version, const std::vector<BlockSpec>& specs, const juce::MemoryBlock& trailing)
{
    juce::MemoryOutputStream out;

    uint8_t header[headerSize] {};
    const auto digits = juce::String (version).paddedLeft ('0', 3).getLastCharacters (3);

    for (int i = 0; i < 3; ++i)
        header[20 + i] = (uint8_t) digits[i];

    out.write (header, sizeof (header));

    for (int i = 0; i < numBlocks; ++i)
    {
        const BlockSpec empty;
        const auto& blockSpec = i < (int) specs.size() ? specs[(size_t) i] : empty;
        const auto length = (uint32_t) blockSpec.data.getSize();

        uint8_t record[recordHeaderSize] {};
        std::memcpy (record, blockTag, tagLength);
        record[15] = blockSpec.write ? 'Y' : 'N';

        // The block id: four hexadecimal digits, not read by the tool.
        const auto id = juce::String::toHexString (i + 1).paddedLeft ('0', 4).toUpperCase();

        for (int d = 0; d < 4; ++d)
            record[20 + d] = (uint8_t) id[d];

        record[32] = (uint8_t) length;
        record[33] = (uint8_t) (length >> 8);
        record[34] = (uint8_t) (length >> 16);
        record[35] = (uint8_t) (length >> 24);
        out.write (record, sizeof (record));

        out.write (blockSpec.data.getData(), blockSpec.data.getSize());

        const uint8_t pad[3] {};
        out.write (pad, padFor (length));

        const auto crc = crc16 (static_cast<const uint8_t*> (blockSpec.data.getData()), length);
        out.writeByte ((char) (crc & 0xff));
        out.writeByte ((char) (crc >> 8));
    }

    out.write (trailing.getData(), trailing.getSize());
    return out.getMemoryBlock();
}
