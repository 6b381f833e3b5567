#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

//==============================================================================
/** One open HID device node, as the Linux backend reads and writes it.
    Closing happens on destruction. read() runs on one reader thread only;
    write() may run on any thread, but never two at once.
*/
class HidNode : public HidReportSource
{
public:
    /** Waits up to timeoutMs for one input report and copies at most size
        bytes of it. Returns the bytes read, 0 when no report came (an empty
        report counts as none), or -1 on a read error or the end of the node. */
    long read (uint8_t* data, size_t size, int timeoutMs) override = 0;

    /** Writes one output report, report id first. Returns the bytes written,
        or minus the error number (-ENODEV: the device has gone). */
    virtual long write (const uint8_t* data, size_t size) = 0;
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

/** Finds and opens the nodes: hidapi's hidraw backend in the tool. */
class HidNodeSource
{
public:
    virtual ~HidNodeSource() = default;

    /** Every node of this vendor, one entry per node. */
    virtual std::vector<HidNodeInfo> enumerate (uint16_t vendorId) = 0;
    /** nullptr when the node cannot be opened. */
    virtual std::unique_ptr<HidNode> open (const std::string& path) = 0;
    /** Released when the last user of the HID service has gone. */
    virtual void release() {}
};
