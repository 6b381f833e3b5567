#pragma once

#include "HidNode.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

//==============================================================================
/** One open HID device handle, as the Windows backend reads and writes it.
    Closing happens on destruction. read() runs on one reader thread only;
    write() may run on any thread, but never two at once.

    Errors are Windows error codes, negated.
*/
class WindowsHidNode : public HidReportSource
{
public:
    /** Waits up to timeoutMs for one input report and copies at most size
        bytes of it, without the report id byte of an unnumbered report.
        Returns the report's length, 0 when no report came, or minus the
        error code when the read failed (the handle's end included). */
    long read (uint8_t* data, size_t size, int timeoutMs) override = 0;

    /** Writes one output report exactly as given (report id first), waiting
        up to timeoutMs for it to go out. Returns the bytes written, or minus
        the error code (ERROR_TIMEOUT when it did not go out in time). */
    virtual long write (const uint8_t* data, size_t size, int timeoutMs) = 0;

    /** The device's output report length, report id byte included; Windows
        refuses a write of any other length. */
    virtual size_t getOutputReportLength() const = 0;
};

/** Finds and opens the HID nodes, and tells the message thread of changes:
    SetupAPI and hid.dll in the tool. */
class WindowsHidNodeSource
{
public:
    virtual ~WindowsHidNodeSource() = default;

    /** Told on the message thread. */
    struct Listener
    {
        virtual ~Listener() = default;
        /** A HID device arrived or went. */
        virtual void nodesChanged() = 0;
        /** What post() asked for. */
        virtual void woken (uintptr_t tag) = 0;
    };

    /** Every HID node present, one entry per node, with its ids; the release
        number is only read for the mixer's. No node is opened for reading or
        writing here. */
    virtual std::vector<HidNodeInfo> enumerate() = 0;

    /** nullptr when the node cannot be opened, with the reason in error. */
    virtual std::unique_ptr<WindowsHidNode> open (const std::string& path, uint32_t& error) = 0;

    /** Message thread: starts telling the listener, or stops with nullptr. */
    virtual void watch (Listener* listener) = 0;

    /** Any thread, without allocating: the listener's woken (tag) runs on the
        message thread soon after. Coalescing is up to the caller. */
    virtual void post (uintptr_t tag) noexcept = 0;
};
