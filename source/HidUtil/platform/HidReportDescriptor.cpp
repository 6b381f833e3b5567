/*
 * Walks a descriptor item by item and adds up the bits of each report, keyed by direction and
 * report id. Global items set the size, count and id that later input and output items use, so the
 * order of items matters. At the end the bits become bytes and the largest report each way is
 * kept.
 */
#include "HidUtil/platform/HidReportDescriptor.h"
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace
{
    // Item types and tags of a report descriptor's short items.
    constexpr int mainItem = 0, globalItem = 1;
    constexpr int inputTag = 0x8, outputTag = 0x9;
    constexpr int reportSizeTag = 0x7, reportIdTag = 0x8, reportCountTag = 0x9, pushTag = 0xA, popTag = 0xB;
    constexpr uint8_t longItem = 0xFE;

    struct Globals
    {
        uint32_t reportSize = 0, reportCount = 0, reportId = 0;
    };
} // namespace

HidReportDescriptor::Sizes HidReportDescriptor::largestReports (const uint8_t* data, size_t size)
{
    Globals globals;
    std::vector<Globals> stack;
    // Bits of each report, by direction and report id.
    std::map<std::pair<int, uint32_t>, uint64_t> bits;
    size_t at = 0;

    while (at < size)
    {
        const auto prefix = data[at];

        // Tested before the short-item decoding, which would misread 0xFE as an item with two data
        // bytes. The next byte gives the data length, and the 3 covers prefix, length and tag.
        if (prefix == longItem)
        {
            if (at + 2 >= size)
                return {};

            at += 3 + (size_t) data[at + 1];
            continue;
        }

        // The low two bits code the data length as 0, 1, 2 or 4 bytes, so 3 means 4.
        const size_t length = (prefix & 3) == 3 ? 4 : (size_t) (prefix & 3);

        if (at + 1 + length > size)
            return {};

        uint32_t value = 0;

        for (size_t i = 0; i < length; ++i)
            value |= (uint32_t) data[at + 1 + i] << (8 * i);

        const int type = (prefix >> 2) & 3, tag = prefix >> 4;
        at += 1 + length;

        if (type == mainItem && (tag == inputTag || tag == outputTag))
        {
            // Added rather than assigned, because one report may be built from several items: 8
            // bits times 64 gives 512.
            bits[{ tag, globals.reportId }] += (uint64_t) globals.reportSize * globals.reportCount;
        }
        else if (type == globalItem)
        {
            if (tag == reportSizeTag)
                globals.reportSize = value;
            else if (tag == reportCountTag)
                globals.reportCount = value;
            else if (tag == reportIdTag)
                globals.reportId = value;
            else if (tag == pushTag)
                stack.push_back (globals);
            else if (tag == popTag && ! stack.empty())
            {
                globals = stack.back();
                stack.pop_back();
            }
        }
    }

    Sizes sizes { 0, 0 };

    for (auto& [report, count] : bits)
    {
        // Rounds up to whole bytes, so 12 bits give 2, and the cap keeps absurd sizes within an
        // int.
        const auto bytes = (int) std::min<uint64_t> ((count + 7) / 8, 1 << 20);
        auto& largest = report.first == inputTag ? sizes.input : sizes.output;
        largest = std::max (largest, bytes);
    }

    return sizes;
}
