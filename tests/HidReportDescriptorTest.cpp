#include "HidUtil/platform/HidPlatform.h"
#include "HidUtil/platform/HidReportDescriptor.h"
#include <gtest/gtest.h>
#include <vector>

// The report sizes a node's descriptor gives, which tell the mixer's node
// from a keyboard's or another collection's of the same device.
namespace
{
    // clang-format off
    // The mixer's: one vendor collection, 64 bytes each way, no report id.
    const std::vector<uint8_t> mixer {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02,
        0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02,
        0xC0,
    };

    // A boot keyboard: 8 bytes in (modifiers, reserved, six keys), 1 out (LEDs).
    const std::vector<uint8_t> keyboard {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,
        0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
        0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
        0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,
        0x95, 0x01, 0x75, 0x03, 0x91, 0x01,
        0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,
        0xC0,
    };

    // A consumer collection with report id 1 (2 bytes in) beside a vendor
    // one with report id 2 (64 each way, the size kept across a push and pop).
    const std::vector<uint8_t> composite {
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01,
        0x15, 0x00, 0x26, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00,
        0xC0,
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,
        0x75, 0x08, 0xA4, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xB4, 0x95, 0x3F, 0x81, 0x02,
        0x95, 0x40, 0x91, 0x02,
        0xC0,
    };

    // A long item (tag 0xF1, 2 data bytes) in the middle is stepped over.
    const std::vector<uint8_t> withLongItem {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
        0xFE, 0x02, 0xF1, 0x81, 0x02,
        0x75, 0x08, 0x96, 0x40, 0x00, 0x81, 0x02, 0x91, 0x02,
        0xC0,
    };
    // clang-format on
} // namespace

TEST (HidReportDescriptor, GivesTheLargestReportEachWayAndOnlyTheMixersSpeakTheProtocol)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> descriptor;
        int input, output;
        bool protocol;
    };

    const Case cases[] = {
        { "mixer", mixer, 64, 64, true },
        { "keyboard", keyboard, 8, 1, false },
        // 1 + 63 bytes in report 2; the report id is not counted.
        { "consumer and vendor with report ids", composite, 64, 64, true },
        { "long item", withLongItem, 64, 64, true },
        { "no output report", std::vector<uint8_t> (mixer.begin(), mixer.begin() + 20), 64, 0, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sizes = HidReportDescriptor::largestReports (c.descriptor.data(), c.descriptor.size());
        EXPECT_EQ (sizes.input, c.input);
        EXPECT_EQ (sizes.output, c.output);
        EXPECT_EQ (HidPlatform::speaksProtocol (sizes.input, sizes.output), c.protocol);
    }
}

TEST (HidReportDescriptor, ADescriptorCutShortGivesUnknownSizesThatRuleNothingOut)
{
    // Cut inside an item's data, and inside a long item's header.
    for (const auto& cut : { std::vector<uint8_t> (mixer.begin(), mixer.begin() + 13),
                             std::vector<uint8_t> (withLongItem.begin(), withLongItem.begin() + 9) })
    {
        const auto sizes = HidReportDescriptor::largestReports (cut.data(), cut.size());
        EXPECT_EQ (sizes.input, -1);
        EXPECT_EQ (sizes.output, -1);
        EXPECT_TRUE (HidPlatform::speaksProtocol (sizes.input, sizes.output));
    }
}
