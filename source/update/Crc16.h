#pragma once

#include <cstdint>

//==============================================================================
/** CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final xor),
    fast enough that checking a package costs about as much as reading it.

    compute() picks the fastest form this CPU offers at run time: folding with
    carry-less multiplication where the CPU has it, else eight table slices.
    Both forms give the same result for every input; they are public so that
    tests can hold each one against the bit-by-bit definition.
*/
struct Crc16
{
    /** The CRC of length bytes, continued from crc (0 for a fresh one). */
    static uint16_t compute (const uint8_t* data, int64_t length, uint16_t crc = 0) noexcept;

    /** Eight bytes per step through eight 256-entry tables. */
    static uint16_t computeSliced (const uint8_t* data, int64_t length, uint16_t crc = 0) noexcept;

    /** True when this CPU can run computeFolded. */
    static bool hasFolding() noexcept;

    /** 64 bytes per step with carry-less multiplication; only where hasFolding(). */
    static uint16_t computeFolded (const uint8_t* data, int64_t length, uint16_t crc = 0) noexcept;
};
