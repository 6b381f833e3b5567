#include "update/Crc16.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <vector>

namespace
{
    // The definition, one bit at a time: what every fast form must agree with.
    uint16_t bitwiseCrc (const uint8_t* data, size_t length, uint16_t crc = 0)
    {
        for (size_t i = 0; i < length; ++i)
        {
            crc = (uint16_t) (crc ^ (data[i] << 8));

            for (int bit = 0; bit < 8; ++bit)
                crc = (uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }

        return crc;
    }

    std::vector<uint8_t> randomBytes (size_t count, int seed)
    {
        std::vector<uint8_t> bytes (count);
        juce::Random random (seed);

        for (auto& b : bytes)
            b = (uint8_t) random.nextInt (256);

        return bytes;
    }

    struct Form
    {
        const char* name;
        uint16_t (*fn) (const uint8_t*, int64_t, uint16_t) noexcept;
    };

    const Form forms[] = {
        { "compute", Crc16::compute },
        { "sliced", Crc16::computeSliced },
        { "folded", Crc16::computeFolded },
    };
} // namespace

TEST (Crc16Forms, CheckValueOfTheStandardString)
{
    const auto* text = reinterpret_cast<const uint8_t*> ("123456789");

    for (const auto& form : forms)
    {
        if (form.fn == Crc16::computeFolded && ! Crc16::hasFolding())
            continue;

        EXPECT_EQ (form.fn (text, 9, 0), 0x31C3) << form.name;
        EXPECT_EQ (form.fn (nullptr, 0, 0), 0) << form.name;
    }
}

TEST (Crc16Forms, AgreeWithTheBitwiseFormOverLengthsAndAlignments)
{
    // Lengths around every boundary of the slices (8), the folding lanes
    // (16, 64) and the switch between forms (256), at every alignment.
    const auto buffer = randomBytes (5000, 7);
    std::vector<size_t> lengths;

    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back (n);

    for (size_t n : { 511u, 512u, 513u, 1023u, 1024u, 1025u, 4000u, 4095u })
        lengths.push_back (n);

    for (const auto& form : forms)
    {
        if (form.fn == Crc16::computeFolded && ! Crc16::hasFolding())
            continue;

        for (size_t offset = 0; offset < 16; ++offset)
            for (auto length : lengths)
            {
                const auto* p = buffer.data() + offset;
                ASSERT_EQ (form.fn (p, (int64_t) length, 0), bitwiseCrc (p, length))
                    << form.name << " offset " << offset << " length " << length;
            }
    }
}

TEST (Crc16Forms, ContinueFromARunningValue)
{
    // A CRC taken in two pieces equals the CRC of the whole, whichever form
    // takes each piece: the folding form must carry the running value in.
    const auto data = randomBytes (3000, 11);

    for (const auto& form : forms)
    {
        if (form.fn == Crc16::computeFolded && ! Crc16::hasFolding())
            continue;

        for (size_t split : { 0u, 1u, 2u, 63u, 64u, 100u, 1500u, 2999u })
        {
            const auto first = bitwiseCrc (data.data(), split);
            EXPECT_EQ (form.fn (data.data() + split, (int64_t) (data.size() - split), first),
                       bitwiseCrc (data.data(), data.size()))
                << form.name << " split " << split;
        }
    }
}

TEST (Crc16Forms, CatchEveryFlippedBitOfALongInput)
{
    // A single flipped bit always changes a CRC; a fold with a wrong constant
    // would still agree on some inputs, but not on all of these.
    auto data = randomBytes (1024, 3);
    const auto clean = Crc16::compute (data.data(), (int64_t) data.size());

    for (size_t byte = 0; byte < data.size(); byte += 37)
    {
        data[byte] ^= 0x10;
        EXPECT_EQ (Crc16::compute (data.data(), (int64_t) data.size()), bitwiseCrc (data.data(), data.size())) << byte;
        EXPECT_NE (Crc16::compute (data.data(), (int64_t) data.size()), clean) << byte;
        data[byte] ^= 0x10;
    }
}
