#pragma once

#include "update/UpdPackage.h"

namespace testpkg
{
    /** count bytes of a repeatable pseudo-random pattern, different per seed. */
    inline juce::MemoryBlock bytes (size_t count, uint32_t seed = 1)
    {
        juce::MemoryBlock block (count);
        auto* p = static_cast<uint8_t*> (block.getData());
        uint32_t x = seed * 2654435761u + 12345u;

        for (size_t i = 0; i < count; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            p[i] = (uint8_t) x;
        }

        return block;
    }

    inline UpdPackage::BlockSpec block (size_t length, bool write = true, uint32_t seed = 1)
    {
        return { write, bytes (length, seed) };
    }

    inline void writeTo (const juce::File& file, const juce::MemoryBlock& data)
    {
        // replaceWithData deletes the file for no data; an empty file must exist.
        file.deleteFile();
        file.create();
        file.replaceWithData (data.getData(), data.getSize());
        if (data.isEmpty())
            file.create();
    }

    /** Offset of block i's record in a package built from the given lengths. */
    inline int64_t recordOffset (const std::vector<uint32_t>& lengths, int index)
    {
        int64_t offset = UpdPackage::headerSize;

        for (int i = 0; i < index; ++i)
        {
            const auto l = i < (int) lengths.size() ? lengths[(size_t) i] : 0u;
            offset += UpdPackage::recordHeaderSize + l + UpdPackage::padFor (l) + 2;
        }

        return offset;
    }
} // namespace testpkg
