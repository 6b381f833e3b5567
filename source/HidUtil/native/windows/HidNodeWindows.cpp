#include "HidUtil/native/windows/HidNodeWindows.h"
#include <winerror.h>
#include <algorithm>
#include <cstring>

namespace
{
    bool underWay (uint32_t result) { return result == WAIT_TIMEOUT || result == ERROR_IO_INCOMPLETE; }
} // namespace

WindowsHidNode::WindowsHidNode (std::unique_ptr<WindowsHidFile> f, size_t inputLength, size_t outputLength)
    : file (std::move (f))
    , inputReportLength (inputLength)
    , outputReportLength (outputLength)
{
}

WindowsHidNode::~WindowsHidNode()
{
    // The driver writes into the buffer until the read has finished.
    size_t n = 0;

    if (readPending)
        cancel (readIo, n);
}

std::unique_ptr<WindowsHidNode::Io> WindowsHidNode::newIo (size_t size)
{
    auto io = std::make_unique<Io>();
    io->request = file->newRequest();
    io->buffer.resize (std::max (size, (size_t) 1));
    return io;
}

bool WindowsHidNode::cancel (std::unique_ptr<Io>& io, size_t& transferred)
{
    file->cancel (*io->request);

    if (! underWay (file->finish (*io->request, transferred, cancelLimitMs)))
        return true;

    // A driver that never lets go of it must not hold up the transfer or
    // the quitting: the request and its buffer are left to it, for good.
    io.release();
    return false;
}

long WindowsHidNode::read (uint8_t* data, size_t size, int timeoutMs)
{
    if (! readPending)
    {
        if (readIo == nullptr)
            readIo = newIo (inputReportLength);

        const auto started = file->startRead (*readIo->request, readIo->buffer.data(), readIo->buffer.size());

        if (started != 0 && started != ERROR_IO_PENDING)
            return -(long) started;

        readPending = true;
    }

    size_t n = 0;
    const auto result = file->finish (*readIo->request, n, std::max (0, timeoutMs));

    if (underWay (result))
        return 0;

    readPending = false;

    if (result != 0)
        return -(long) result;

    if (n == 0)
        return 0;

    // An unnumbered report comes with a 0 in front that is not part of it.
    const auto* report = readIo->buffer.data();
    n = std::min (n, readIo->buffer.size());

    if (report[0] == 0)
    {
        ++report;
        --n;
    }

    std::memcpy (data, report, std::min (n, size));
    return (long) n;
}

long WindowsHidNode::write (const uint8_t* data, size_t size, int timeoutMs)
{
    if (writeIo == nullptr || writeIo->buffer.size() < size)
        writeIo = newIo (size);

    // The driver reads the report from a buffer of the request's own, which
    // stays with it if it is never let go.
    std::memcpy (writeIo->buffer.data(), data, size);
    const auto started = file->startWrite (*writeIo->request, writeIo->buffer.data(), size);

    if (started != 0 && started != ERROR_IO_PENDING)
        return -(long) started;

    size_t written = 0;
    auto result = file->finish (*writeIo->request, written, std::max (0, timeoutMs));

    if (underWay (result))
    {
        // Gone out after all while it was being cancelled: it counts.
        if (cancel (writeIo, written) && written == size)
            return (long) written;

        return -(long) ERROR_TIMEOUT;
    }

    if (result != 0)
        return -(long) result;

    return (long) written;
}
