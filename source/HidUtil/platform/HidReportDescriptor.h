#pragma once

#include <cstddef>
#include <cstdint>

//==============================================================================
/** What a HID report descriptor says of its reports' sizes, for telling the
    mixer's node from other nodes of the same device.
*/
struct HidReportDescriptor final
{
    /** The largest input and output report in bytes, report id left out
        (0 when there is none that way); both -1 when the descriptor cannot
        be read to its end. */
    struct Sizes
    {
        int input = -1, output = -1;
    };

    static Sizes largestReports (const uint8_t* descriptor, size_t size);
};
