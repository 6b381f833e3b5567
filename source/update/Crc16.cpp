#include "update/Crc16.h"
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVX_CRC_FOLDING 1
#else
#define KVX_CRC_FOLDING 0
#endif

namespace
{
    constexpr uint32_t polynomial = 0x11021;

    struct SliceTables
    {
        // entries[k][b]: the CRC of byte b followed by k zero bytes.
        uint16_t entries[8][256];

        constexpr SliceTables()
            : entries()
        {
            for (int b = 0; b < 256; ++b)
            {
                uint16_t crc = (uint16_t) (b << 8);

                for (int bit = 0; bit < 8; ++bit)
                    crc = (uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);

                entries[0][b] = crc;
            }

            for (int k = 1; k < 8; ++k)
                for (int b = 0; b < 256; ++b)
                {
                    const auto previous = entries[k - 1][b];
                    entries[k][b] = (uint16_t) ((previous << 8) ^ entries[0][previous >> 8]);
                }
        }
    };

    constexpr SliceTables tables;

    inline uint16_t updateByte (uint16_t crc, uint8_t byte) noexcept
    {
        return (uint16_t) ((crc << 8) ^ tables.entries[0][((crc >> 8) ^ byte) & 0xff]);
    }

    // x^n mod P: multiplying a 64-bit part by it moves that part n bits further
    // from the end of the message without changing its remainder.
    constexpr uint64_t xPowerMod (int n) noexcept
    {
        uint32_t r = 1;

        for (int i = 0; i < n; ++i)
        {
            r <<= 1;

            if ((r & 0x10000) != 0)
                r ^= polynomial;
        }

        return r;
    }

#if KVX_CRC_FOLDING
    __attribute__ ((target ("pclmul,ssse3"))) inline __m128i loadReversed (const uint8_t* p, __m128i reverse) noexcept
    {
        // Byte 0 of the message holds the highest powers: reversed, the
        // register reads as the polynomial itself.
        return _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)), reverse);
    }

    __attribute__ ((target ("pclmul,ssse3"))) inline __m128i fold (__m128i value, __m128i constants) noexcept
    {
        return _mm_xor_si128 (_mm_clmulepi64_si128 (value, constants, 0x11),
                              _mm_clmulepi64_si128 (value, constants, 0x00));
    }
#endif
} // namespace

uint16_t Crc16::computeSliced (const uint8_t* data, int64_t length, uint16_t crc) noexcept
{
    if (data == nullptr)
        return crc;

    const auto& t = tables.entries;

    while (length >= 8)
    {
        crc = (uint16_t) (t[7][(data[0] ^ (crc >> 8)) & 0xff] ^ t[6][(data[1] ^ crc) & 0xff] ^ t[5][data[2]]
                          ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
        data += 8;
        length -= 8;
    }

    while (length-- > 0)
        crc = updateByte (crc, *data++);

    return crc;
}

bool Crc16::hasFolding() noexcept
{
#if KVX_CRC_FOLDING
    static const bool available = __builtin_cpu_supports ("pclmul") && __builtin_cpu_supports ("ssse3");
    return available;
#else
    return false;
#endif
}

#if KVX_CRC_FOLDING
__attribute__ ((target ("pclmul,ssse3"))) uint16_t Crc16::computeFolded (const uint8_t* data,
                                                                         int64_t length,
                                                                         uint16_t crc) noexcept
{
    if (data == nullptr || length < 64)
        return computeSliced (data, length, crc);

    const __m128i reverse = _mm_setr_epi8 (15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // Low lane: x^n mod P for the low half, high lane: x^(n + 64) mod P.
    const __m128i by512 = _mm_set_epi64x ((long long) xPowerMod (512 + 64), (long long) xPowerMod (512));
    const __m128i by128 = _mm_set_epi64x ((long long) xPowerMod (128 + 64), (long long) xPowerMod (128));

    // Four lanes of 16 bytes, each folded 64 bytes forward per step. A running
    // CRC enters as the first two message bytes xored in: with an initial
    // value of 0 the two are the same polynomial.
    __m128i lane0 = loadReversed (data, reverse);
    lane0 = _mm_xor_si128 (lane0, _mm_set_epi64x ((long long) ((uint64_t) crc << 48), 0));
    __m128i lane1 = loadReversed (data + 16, reverse);
    __m128i lane2 = loadReversed (data + 32, reverse);
    __m128i lane3 = loadReversed (data + 48, reverse);
    data += 64;
    length -= 64;

    while (length >= 64)
    {
        lane0 = _mm_xor_si128 (fold (lane0, by512), loadReversed (data, reverse));
        lane1 = _mm_xor_si128 (fold (lane1, by512), loadReversed (data + 16, reverse));
        lane2 = _mm_xor_si128 (fold (lane2, by512), loadReversed (data + 32, reverse));
        lane3 = _mm_xor_si128 (fold (lane3, by512), loadReversed (data + 48, reverse));
        data += 64;
        length -= 64;
    }

    __m128i value = _mm_xor_si128 (fold (lane0, by128), lane1);
    value = _mm_xor_si128 (fold (value, by128), lane2);
    value = _mm_xor_si128 (fold (value, by128), lane3);

    while (length >= 16)
    {
        value = _mm_xor_si128 (fold (value, by128), loadReversed (data, reverse));
        data += 16;
        length -= 16;
    }

    // What is left is congruent to the message so far: its 16 bytes, in
    // message order, have the same CRC.
    alignas (16) uint8_t remainder[16];
    _mm_store_si128 (reinterpret_cast<__m128i*> (remainder), _mm_shuffle_epi8 (value, reverse));

    return computeSliced (data, length, computeSliced (remainder, 16, 0));
}
#else
uint16_t Crc16::computeFolded (const uint8_t* data, int64_t length, uint16_t crc) noexcept
{
    return computeSliced (data, length, crc);
}
#endif

uint16_t Crc16::compute (const uint8_t* data, int64_t length, uint16_t crc) noexcept
{
    // Short inputs (a report, a small block) are quicker through the tables.
    if (length >= 256 && hasFolding())
        return computeFolded (data, length, crc);

    return computeSliced (data, length, crc);
}
