/*
 * Parses, checks, chooses and writes update packages. One template, parseFrom, walks the ten
 * records for both a memory block and a stream; two small source structs hide the difference
 * behind read and crc. The file and folder entry points narrow down to it: choose calls parseFile,
 * which goes through parseOpened and parseStream to parse. A Result carries the version, the fault
 * and the block table, and readRecord takes an entry of such a table to read one record again and
 * confirm that it has not changed. Building runs the other way: build wraps memory in streams for
 * write, which takes each CRC while it copies.
 */
#include "update/UpdPackage.h"
#include "update/Crc16.h"
#include "update/PlainFile.h"

uint16_t UpdPackage::crc16 (const uint8_t* data, int64_t length) noexcept
{
    // An empty block has CRC 0 without data being touched, so the pointer may be null then. Its
    // stored CRC must be 0 as well.
    return length > 0 ? Crc16::compute (data, length) : 0;
}

int32_t UpdPackage::versionFromDigits (const uint8_t* digits) noexcept
{
    // "207" gives 100 * 2 + 10 * 0 + 7 = 207. Three zero bytes give -4800 - 480 - 48 = -5328,
    // which choose turns down because it wants a version above 0.
    return 100 * (digits[0] - 48) + 10 * (digits[1] - 48) + (digits[2] - 48);
}

bool UpdPackage::hasTag (const uint8_t* record, const char* tag) noexcept
{
    return std::memcmp (record, tag, (size_t) tagLength) == 0;
}

UpdPackage::Block UpdPackage::blockOfRecord (const uint8_t* header, int64_t dataOffset) noexcept
{
    Block block;
    // Anything but an upper-case 'Y' counts as a block that is not to be written.
    block.write = header[writeFlagOffset] == 'Y';
    block.length = juce::ByteOrder::littleEndianInt (header + lengthOffset);
    block.dataOffset = dataOffset;
    return block;
}

bool UpdPackage::readRecord (juce::InputStream& in,
                             int64_t dataOffset,
                             const Block& expected,
                             std::vector<uint8_t>& data,
                             const char* tag)
{
    data.clear();

    // dataOffset lies just past the record header, so the record itself starts 36 bytes earlier:
    // at 36 for the first block, whose data begins at 72.
    if (! in.setPosition (dataOffset - recordHeaderSize))
        return false;

    uint8_t header[recordHeaderSize] {};

    if (in.read (header, (int) sizeof (header)) != (int) sizeof (header) || ! hasTag (header, tag))
        return false;

    const auto block = blockOfRecord (header, dataOffset);

    if (block.write != expected.write || block.length != expected.length)
        return false;

    // From here on data is filled before it is verified, so after a false return its contents must
    // not be used.
    data.resize (block.length);

    if (block.length > 0 && in.read (data.data(), (int) block.length) != (int) block.length)
        return false;

    // The pad, then the stored CRC.
    uint8_t tail[5] {};
    // Pad and CRC come in one read of 2 to 5 bytes. A length of 5 has 3 pad bytes, so tailSize is
    // 5 and the CRC sits at tail[3]; a length of 8 has none, so it sits at tail[0].
    const auto tailSize = (int) padFor (block.length) + 2;

    if (in.read (tail, tailSize) != tailSize)
        return false;

    const auto stored = juce::ByteOrder::littleEndianShort (tail + tailSize - 2);
    // Comparing both values with the earlier CRC, not just with each other, also catches a record
    // that was replaced by a different but consistent one.
    return stored == expected.crc && crc16 (data.data(), block.length) == expected.crc;
}

namespace
{
    // The package held in memory.
    struct MemorySource
    {
        const uint8_t* data;

        // Neither method here checks bounds; parseFrom must have compared the offset and count
        // with the size before it calls them.
        bool read (int64_t offset, uint8_t* dst, size_t count) const noexcept
        {
            std::memcpy (dst, data + offset, count);
            return true;
        }

        bool crc (int64_t offset, uint32_t length, uint16_t& result) const noexcept
        {
            result = UpdPackage::crc16 (data + offset, length);
            return true;
        }
    };

    // The package read from a stream through one buffer small enough to stay
    // in the CPU's cache while its CRC is taken.
    struct StreamSource
    {
        static constexpr size_t bufferSize = 256 * 1024;

        juce::InputStream& in;
        juce::HeapBlock<uint8_t> buffer { bufferSize };

        bool read (int64_t offset, uint8_t* dst, size_t count)
        {
            // Each read seeks first, because the parser jumps from a record's header to its data
            // and then to its CRC. A short read counts as a failure.
            return in.setPosition (offset) && in.read (dst, count) == (int) count;
        }

        bool crc (int64_t offset, uint32_t length, uint16_t& result)
        {
            if (! in.setPosition (offset))
                return false;

            uint16_t value = 0;

            // The CRC of one piece seeds the next, so the result equals one pass over the whole
            // block. 600000 bytes go through as 262144, 262144 and 75712; a length of 0 skips the
            // loop and leaves 0.
            for (uint32_t done = 0; done < length;)
            {
                const auto count = (int) juce::jmin ((uint32_t) bufferSize, length - done);

                if (in.read (buffer.get(), count) != count)
                    return false;

                value = Crc16::compute (buffer.get(), count, value);
                done += (uint32_t) count;
            }

            result = value;
            return true;
        }
    };

    template <typename Source>
    UpdPackage::Result parseFrom (Source& source, int64_t size, const char* tag)
    {
        using Failure = UpdPackage::Failure;
        UpdPackage::Result result;

        // Keeps the payloadSize cast at the end within int32_t.
        if (size > std::numeric_limits<int32_t>::max())
            return result;

        // The version is read before anything is checked, as far as the file
        // holds its digits at all.
        uint8_t record[UpdPackage::recordHeaderSize];

        // The three digits occupy bytes 20 to 22, so 23 bytes are enough. A file of 23 to 35 bytes
        // therefore reports its version and still fails with the default truncatedHeader.
        if (size >= 23)
        {
            if (! source.read (0, record, 23))
                return result;

            result.version = UpdPackage::versionFromDigits (record + 20);
        }

        if (size < UpdPackage::headerSize)
            return result;

        int64_t recordStart = UpdPackage::headerSize;

        auto fail = [&result] (Failure failure)
        {
            result.failure = failure;
            return result;
        };

        for (int i = 0; i < UpdPackage::numBlocks; ++i)
        {
            // Set before the checks, so that fail needs only the reason; blocksRead moves on only
            // after the record has passed.
            result.failedBlock = i;

            // Every bound is checked in 64 bits against what is really there,
            // so a length field can neither point past the end nor wrap an offset.
            if (size - recordStart < UpdPackage::tagLength)
                return fail (Failure::truncatedRecord);

            // The last bytes may be fewer than a record header. They are still read, so that the
            // tag is judged first: 20 bytes left with a foreign tag give badTag, with the right
            // tag truncatedRecord.
            const auto available = (size_t) juce::jmin ((int64_t) UpdPackage::recordHeaderSize, size - recordStart);

            if (! source.read (recordStart, record, available))
                return fail (Failure::truncatedRecord);

            if (! UpdPackage::hasTag (record, tag))
                return fail (Failure::badTag);

            if (available < (size_t) UpdPackage::recordHeaderSize)
                return fail (Failure::truncatedRecord);

            // A reference into the result, so a record that fails further down keeps its length
            // there for describe to print.
            auto& block = result.blocks[(size_t) i];
            block = UpdPackage::blockOfRecord (record, recordStart + UpdPackage::recordHeaderSize);
            const auto crcOffset = block.crcOffset();

            // Must come before the CRC is taken, since MemorySource relies on it. A length that is
            // both over the limit and past the end is reported as truncatedRecord.
            if (crcOffset + 2 > size)
                return fail (Failure::truncatedRecord);

            // The start report could not announce it.
            if (block.length > UpdPackage::maxBlockLength)
                return fail (Failure::blockTooLarge);

            uint8_t stored[2];

            if (! source.crc (block.dataOffset, block.length, block.crc) || ! source.read (crcOffset, stored, 2))
                return fail (Failure::truncatedRecord);

            block.storedCrc = juce::ByteOrder::littleEndianShort (stored);

            if (block.crc != block.storedCrc)
                return fail (Failure::badCrc);

            result.blocksRead = i + 1;
            // The next record follows the CRC directly. With 5 bytes in the first block, data
            // starts at 72, the CRC at 80 and the second record at 82.
            recordStart = crcOffset + 2;
        }

        result.failedBlock = -1;

        // Exactly 416 bytes means ten empty blocks and nothing after them.
        if (size == UpdPackage::fixedOverhead)
            return fail (Failure::noPayload);

        result.failure = Failure::none;
        // Counts pads and trailing bytes too: a single block of 5 bytes makes a file of 424 and a
        // payloadSize of 8.
        result.payloadSize = (int32_t) (size - UpdPackage::fixedOverhead);
        return result;
    }
} // namespace

UpdPackage::Result UpdPackage::parse (const uint8_t* data, int64_t size, const char* tag)
{
    if (data == nullptr)
        return {};

    MemorySource source { data };
    return parseFrom (source, size, tag);
}

UpdPackage::Result UpdPackage::parse (juce::InputStream& in, int64_t size, const char* tag)
{
    StreamSource source { in };
    return parseFrom (source, size, tag);
}

UpdPackage::Result UpdPackage::parseStream (juce::InputStream& in, const char* tag)
{
    // A negative length, as from a stream that cannot tell its size, is raised to 0 below and ends
    // as truncatedHeader.
    const auto total = in.getTotalLength();

    if (total > std::numeric_limits<int32_t>::max())
    {
        // Too large to be a package, though its version is still reported.
        uint8_t header[headerSize] {};
        // A failed seek counts as nothing read, which leaves the version at -1.
        const auto got = in.setPosition (0) ? in.read (header, headerSize) : 0;
        Result result;
        result.failure = Failure::fileTooLarge;

        if (got >= 23)
            result.version = versionFromDigits (header + 20);

        return result;
    }

    // Read piece by piece: a package is never held in memory whole.
    return parse (in, juce::jmax ((juce::int64) 0, total), tag);
}

UpdPackage::Result UpdPackage::parseFile (const juce::File& file, const char* tag)
{
    // The opened stream is a temporary that lives until parseOpened has returned, and is closed
    // then.
    return parseOpened (PlainFile::openForReading (file), tag);
}

UpdPackage::Result UpdPackage::parseOpened (const PlainFile::Opened<juce::InputStream>& opened, const char* tag)
{
    if (opened.stream == nullptr)
    {
        Result result;
        // Every refusal other than notRegular is folded into unreadableFile; the specific reason
        // survives in fileProblem.
        result.failure =
            opened.refusal == PlainFile::Refusal::notRegular ? Failure::notRegularFile : Failure::unreadableFile;
        result.fileProblem = opened.reason;
        return result;
    }

    return parseStream (*opened.stream, tag);
}

UpdPackage::Choice UpdPackage::choose (const juce::File& folder, const char* tag)
{
    // A package can pass every check and still be unusable here, for example with the digits
    // "000".
    auto usable = [] (const Result& r) { return r.isValid() && r.version > 0; };

    auto other = parseFile (folder.getChildFile (otherFileName), tag);
    auto preferred = parseFile (folder.getChildFile (preferredFileName), tag);

    if (usable (preferred))
        return { preferredFileName, preferred };

    if (usable (other))
        return { otherFileName, other };

    return {};
}

juce::String UpdPackage::describe (const Result& result)
{
    // Counted from 0, so "block 9" is the tenth record, whose written id is 000A.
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
        case Failure::blockTooLarge:
            // failedBlock can be -1, which must not be used as an index.
            return block + ": " + juce::String (result.blocks[(size_t) juce::jmax (0, result.failedBlock)].length)
                   + " bytes, more than the " + juce::String (maxBlockLength) + " a block may hold";
        case Failure::noPayload:
            return "the package holds no data at all";
        case Failure::unreadableFile:
            return "the file cannot be read";
        case Failure::fileTooLarge:
            return "the file is larger than 2147483647 bytes";
        case Failure::notRegularFile:
            return result.fileProblem.isNotEmpty() ? result.fileProblem
                                                   : juce::String ("not a regular file, so no package");
    }

    return {};
}

juce::MemoryBlock UpdPackage::build (int version,
                                     const std::vector<BlockSpec>& specs,
                                     const juce::MemoryBlock& trailing)
{
    std::vector<std::unique_ptr<juce::MemoryInputStream>> streams;
    std::vector<BlockSource> sources;

    for (auto& spec : specs)
    {
        // The streams refer to spec.data without copying it, so specs must outlive them. Holding
        // them by pointer keeps the addresses in sources valid while the vector grows.
        streams.push_back (std::make_unique<juce::MemoryInputStream> (spec.data, false));
        sources.push_back ({ spec.write, streams.back().get() });
    }

    juce::MemoryInputStream trailingStream (trailing, false);
    juce::MemoryOutputStream out;
    write (out, version, sources, &trailingStream);
    return out.getMemoryBlock();
}

bool UpdPackage::write (juce::OutputStream& out,
                        int version,
                        const std::vector<BlockSource>& blocks,
                        juce::InputStream* trailing)
{
    constexpr int bufferSize = 256 * 1024;
    juce::HeapBlock<uint8_t> buffer (bufferSize);

    // Copies exactly length bytes, and gives their CRC.
    auto copy = [&] (juce::InputStream& in, int64_t length, uint16_t& crc)
    {
        // Starts at 0 for each call, so one block's CRC never runs into the next.
        crc = 0;

        for (int64_t done = 0; done < length;)
        {
            const auto count = (int) juce::jmin ((int64_t) bufferSize, length - done);

            if (in.read (buffer.get(), count) != count || ! out.write (buffer.get(), (size_t) count))
                return false;

            crc = Crc16::compute (buffer.get(), count, crc);
            done += count;
        }

        return true;
    };

    uint8_t header[headerSize] {};
    // Version 7 becomes "007".
    const auto digits = juce::String (version).paddedLeft ('0', 3).getLastCharacters (3);

    for (int i = 0; i < 3; ++i)
        header[20 + i] = (uint8_t) digits[i];

    if (! out.write (header, sizeof (header)))
        return false;

    for (int i = 0; i < numBlocks; ++i)
    {
        const BlockSource empty;
        // Records past the end of blocks are written with flag 'N' and length 0; entries beyond
        // the tenth are ignored.
        const auto& source = i < (int) blocks.size() ? blocks[(size_t) i] : empty;
        const auto total = source.data != nullptr ? source.data->getNumBytesRemaining() : 0;

        // Refuses a stream of unknown length, and one whose length does not fit the 32-bit field.
        // The length has to be known now because the header goes out before the data.
        if (total < 0 || total > (int64_t) std::numeric_limits<uint32_t>::max())
            return false;

        const auto length = (uint32_t) total;

        uint8_t record[recordHeaderSize] {};
        std::memcpy (record, blockTag, tagLength);
        record[writeFlagOffset] = source.write ? 'Y' : 'N';

        // The block id: four hexadecimal digits, not read by the tool.
        const auto id = juce::String::toHexString (i + 1).paddedLeft ('0', 4).toUpperCase();

        for (int d = 0; d < 4; ++d)
            record[20 + d] = (uint8_t) id[d];

        // Low byte first: 70000 is 0x11170 and is stored as 70 11 01 00.
        record[lengthOffset] = (uint8_t) length;
        record[lengthOffset + 1] = (uint8_t) (length >> 8);
        record[lengthOffset + 2] = (uint8_t) (length >> 16);
        record[lengthOffset + 3] = (uint8_t) (length >> 24);

        uint16_t crc = 0;

        // The || chain runs left to right and stops at the first failure. That fixes the order
        // header, data, pad, CRC, and copy has set crc before its two bytes are written.
        if (! out.write (record, sizeof (record)) || (length > 0 && ! copy (*source.data, length, crc))
            || ! out.writeRepeatedByte (0, padFor (length)) || ! out.writeByte ((char) (crc & 0xff))
            || ! out.writeByte ((char) (crc >> 8)))
            return false;
    }

    if (trailing != nullptr)
    {
        // No CRC is stored for trailing bytes; copy merely requires somewhere to put it.
        uint16_t unused = 0;
        const auto length = trailing->getNumBytesRemaining();

        if (length > 0 && ! copy (*trailing, length, unused))
            return false;
    }

    out.flush();
    return true;
}
