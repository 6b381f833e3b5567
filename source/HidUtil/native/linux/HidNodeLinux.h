#pragma once

#include "HidUtil/platform/HidReportSource.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
