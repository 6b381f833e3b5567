// Whole package files into the package reader: it must never read outside
// the file, and what it reports must agree with the bytes it was given.

#include "update/UpdPackage.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto result = UpdPackage::parse (data, (int64_t) size);

    if (result.blocksRead < 0 || result.blocksRead > UpdPackage::numBlocks)
        std::abort();

    // Every record that passed lies wholly inside the file and carries the CRC of its data.
    for (int i = 0; i < result.blocksRead; ++i)
    {
        const auto& block = result.blocks[(size_t) i];

        if (block.dataOffset < UpdPackage::firstDataOffset
            || block.dataOffset + (int64_t) block.length + (int64_t) UpdPackage::padFor (block.length) + 2
                   > (int64_t) size
            || block.crc != block.storedCrc || block.crc != UpdPackage::crc16 (data + block.dataOffset, block.length))
            std::abort();
    }

    if (result.isValid() != (result.blocksRead == UpdPackage::numBlocks && (int64_t) size > UpdPackage::fixedOverhead))
        std::abort();

    if (result.isValid() && result.payloadSize != (int64_t) size - UpdPackage::fixedOverhead)
        std::abort();

    if (UpdPackage::describe (result).isEmpty())
        std::abort();

    return 0;
}
