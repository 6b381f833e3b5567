#pragma once

#include "HidUtil/platform/HidReportSource.h"
#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

//==============================================================================
/** The overlapped calls one open HID handle is read and written through:
    kernel32's and hid.dll's in the tool, a stand-in device's in the tests.
    Results are Windows error codes, 0 for success. Closing happens on
    destruction.
*/
class WindowsHidFile
{
public:
    virtual ~WindowsHidFile() = default;

    /** One overlapped request (an OVERLAPPED and its event). The system may
        use it, and the buffer given with it, until the request has finished,
        however late that is. */
    struct Request
    {
        virtual ~Request() = default;
    };

    virtual std::unique_ptr<Request> newRequest() = 0;

    /** ReadFile: 0 when it finished at once, ERROR_IO_PENDING when it is
        under way, else its error. */
    virtual uint32_t startRead (Request& request, uint8_t* buffer, size_t size) = 0;
    /** WriteFile, likewise. */
    virtual uint32_t startWrite (Request& request, const uint8_t* data, size_t size) = 0;
    /** GetOverlappedResultEx: waits up to timeoutMs for the request; 0 with
        the bytes moved once it finished, WAIT_TIMEOUT (or ERROR_IO_INCOMPLETE)
        while it is still under way, else its error. */
    virtual uint32_t finish (Request& request, size_t& transferred, int timeoutMs) = 0;
    /** CancelIoEx: asks the driver to end the request; it finishes when the
        driver lets go of it, which may be late. */
    virtual void cancel (Request& request) = 0;
    /** HidD_SetNumInputBuffers: how many input reports the system keeps for
        this handle while nobody reads them (32 unless set; the oldest is
        dropped beyond that). */
    virtual bool setInputBuffers (int count) = 0;
};

//==============================================================================
/** One open HID device handle, as the Windows backend reads and writes it:
    overlapped reads and writes on a WindowsHidFile, each wait bounded.
    read() runs on one reader thread only; write() may run on any thread, but
    never two at once.

    A request the driver does not let go of within cancelLimitMs of its
    cancel is left to it, with its buffer (a few bytes kept for good), so
    that neither a write nor the closing ever waits longer.

    Errors are Windows error codes, negated.
*/
class WindowsHidNode final : public HidReportSource
{
public:
    /** The report lengths are HidP_GetCaps', report id byte included. */
    WindowsHidNode (std::unique_ptr<WindowsHidFile> file, size_t inputReportLength, size_t outputReportLength);
    ~WindowsHidNode() override;

    /** How long a cancelled request is waited for before it is left to the driver. */
    static constexpr int cancelLimitMs = 500;

    /** Waits up to timeoutMs for one input report and copies at most size
        bytes of it, without the report id byte of an unnumbered report.
        Returns the report's length, 0 when no report came, or minus the
        error code when the read failed (the handle's end included). A read
        that runs out of time stays under way for the next call. */
    long read (uint8_t* data, size_t size, int timeoutMs) override;

    /** Writes one output report exactly as given (report id first), waiting
        up to timeoutMs for it to go out. Returns the bytes written, or minus
        the error code (ERROR_TIMEOUT when it did not go out in time). */
    long write (const uint8_t* data, size_t size, int timeoutMs);

    /** The device's output report length, report id byte included; Windows
        refuses a write of any other length. */
    size_t getOutputReportLength() const noexcept { return outputReportLength; }

    /** How many input reports the system keeps for this handle. */
    bool setInputBuffers (int count) { return file->setInputBuffers (count); }

private:
    struct Io
    {
        std::unique_ptr<WindowsHidFile::Request> request;
        std::vector<uint8_t> buffer;
    };

    std::unique_ptr<Io> newIo (size_t size);
    /** Cancels the request and waits for it within cancelLimitMs; false when
        it is still under way (it is then left to the driver). */
    bool cancel (std::unique_ptr<Io>& io, size_t& transferred);

    const std::unique_ptr<WindowsHidFile> file;
    const size_t inputReportLength, outputReportLength;
    std::unique_ptr<Io> readIo, writeIo;
    bool readPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsHidNode)
};

//==============================================================================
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

    /** Every HID node present, one entry per node (one per top-level
        collection), with its ids; the release number and the report sizes
        are only read for the mixer's. No node is opened for reading or
        writing here. */
    virtual std::vector<HidNodeInfo> enumerate() = 0;

    /** What an opening asks for, as CreateFile's access and share mode. */
    enum Access : uint32_t
    {
        readAccess = 1,
        writeAccess = 2,
        shareRead = 4, // others may open it for reading meanwhile
        shareWrite = 8 // others may open it for writing meanwhile
    };

    /** nullptr when the node cannot be opened, with the reason in error. */
    virtual std::unique_ptr<WindowsHidNode> open (const std::string& path, uint32_t access, uint32_t& error) = 0;

    /** Whether the device of this node is still there: listed, and answering
        an opening without access. A device on its way out (a delete pending)
        is not. */
    virtual bool isPresent (const std::string& path) = 0;

    /** Message thread: starts telling the listener, or stops with nullptr. */
    virtual void watch (Listener* listener) = 0;

    /** Any thread, without allocating: the listener's woken (tag) runs on the
        message thread soon after. Coalescing is up to the caller. */
    virtual void post (uintptr_t tag) noexcept = 0;
};
