// Arbitrary bytes as a text table, read for every section: no entry may
// overrun the line buffers, and no more entries are filled than asked for.

#include "resources/Loader.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return 0;

    // A copy of exactly size bytes, so reading one past the end is caught.
    std::vector<unsigned char> copy (data, data + size);
    const unsigned char* pointer = copy.data();
    const auto length = (int32_t) size;

    for (auto section : { FLG_NONE, FLG_FONT_WIN, FLG_FONT_MAC, FLG_LANG, FLG_STR })
    {
        constexpr int32_t max = 25;
        juce::String entries[max + 1];
        const juce::String sentinel ("untouched");
        entries[max] = sentinel;

        TxtLoader::Load (&pointer, &length, section, entries, max);

        if (entries[max] != sentinel)
            std::abort();
    }

    return 0;
}
