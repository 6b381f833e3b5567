#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

//==============================================================================
/** What a reader thread reads one device's input reports from: an open node
    on any system. Closing happens on destruction.
*/
class HidReportSource
{
public:
    virtual ~HidReportSource() = default;

    /** Waits up to timeoutMs for one input report and copies at most size
        bytes of it. Returns the report's length, 0 when no report came, or a
        negative number once the node can be read no more. */
    virtual long read (uint8_t* data, size_t size, int timeoutMs) = 0;
};

/** What enumeration tells about a node without opening it. */
struct HidNodeInfo
{
    std::string path;
    int32_t vendorId = 0, productId = 0, releaseNumber = 0;
    /** The node's largest input and output report in bytes, report id left
        out; -1 where the system does not tell. */
    int inputReportSize = -1, outputReportSize = -1;
};
