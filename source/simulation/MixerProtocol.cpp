/*
 * Plays the receiving end of a firmware transfer as a state machine fed one report at a time.
 * handleReport screens size and state, then passes the report to the handler for its command; the
 * handler updates the block state, records violations and lets respond build the answer. Most
 * breaches are only recorded and the transfer goes on, while those that leave nothing sensible to
 * do end without a reply. A start report must come first, then block starts each followed by their
 * data, then finish reports until one is answered as finished.
 */
#include "simulation/MixerProtocol.h"
#include <algorithm>

namespace
{
    // Entry i is the CRC of the single byte i. For i = 1, 0x0100 shifts seven times to 0x8000, and
    // the eighth shift drops the top bit and leaves 0x1021.
    const std::array<uint16_t, 256> crcTable = []
    {
        std::array<uint16_t, 256> table {};

        for (int i = 0; i < 256; ++i)
        {
            auto crc = (uint16_t) (i << 8);

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) != 0 ? (uint16_t) ((crc << 1) ^ 0x1021) : (uint16_t) (crc << 1);

            table[(size_t) i] = crc;
        }

        return table;
    }();

    // True for an empty range, which is what a completely filled data report passes for its fill.
    bool allZero (const uint8_t* begin, const uint8_t* end) noexcept
    {
        return std::all_of (begin, end, [] (uint8_t b) { return b == 0; });
    }

    // Takes the CRC so far, so a block can be checked chunk by chunk without keeping its bytes.
    uint16_t continueCrc (uint16_t crc, const uint8_t* data, size_t length) noexcept
    {
        for (size_t i = 0; i < length; ++i)
            crc = (uint16_t) ((crc << 8) ^ crcTable[(size_t) (((crc >> 8) ^ data[i]) & 0xFF)]);

        return crc;
    }
} // namespace

uint16_t MixerProtocol::crc16 (const uint8_t* data, size_t length) noexcept { return continueCrc (0, data, length); }

//==============================================================================
MixerProtocol::MixerProtocol()
    : MixerProtocol (Config {})
{
}

MixerProtocol::MixerProtocol (Config newConfig) { reset (std::move (newConfig)); }

void MixerProtocol::reset (Config newConfig)
{
    config = std::move (newConfig);
    started = false;
    finishedSent = false;
    announcedVersion = -1;
    descriptors = {};
    blocks = {};
    lastBlockStarted = 0;
    activeBlock = 0;
    bytesToWrite = 0;
    bytesReceived = 0;
    finishReports = 0;
    busySent = 0;
    reportCount = 0;
    reports.clear();
    replies.clear();
    violations.clear();
}

// A number outside 1 to 10 gets a shared empty vector, so the returned reference stays valid. With
// recordTraffic off, every block's data stays empty.
const std::vector<uint8_t>& MixerProtocol::getBlockData (int block) const
{
    static const std::vector<uint8_t> none;
    return block >= 1 && block <= numBlocks ? blocks[(size_t) block - 1].data : none;
}

bool MixerProtocol::isBlockComplete (int block) const
{
    return block >= 1 && block <= numBlocks && blocks[(size_t) block - 1].complete;
}

bool MixerProtocol::hasViolation (Violation kind) const
{
    return std::any_of (
        violations.begin(), violations.end(), [kind] (const ViolationRecord& v) { return v.kind == kind; });
}

// handleReport has already counted the current report, hence the minus one: the first report has
// index 0.
void MixerProtocol::violation (Violation kind, int block) { violations.push_back ({ kind, reportCount - 1, block }); }

// With 200 bytes to write, 62 received give 31 percent. A block started again counts its bytes
// again, so the result is capped at 100.
uint8_t MixerProtocol::percentDone() const noexcept
{
    if (bytesToWrite == 0)
        return 100;

    return (uint8_t) std::min<uint64_t> (100, bytesReceived * 100 / bytesToWrite);
}

// Rounds up: 62 bytes take one chunk, 63 take two and 0 take none. The block number must already
// be checked to be 1 to 10.
int MixerProtocol::chunksOf (int block) const noexcept
{
    return (int) ((descriptors[(size_t) block - 1].length + chunkSize - 1) / chunkSize);
}

// Applies every fault set for this step, in order. Delays add up and the last reply code wins, but
// a noReply or removeDevice fault suppresses the reply wherever it stands in the list. Callers
// look at the returned reply, not at the code they asked for, to decide what happens next.
MixerProtocol::Response MixerProtocol::respond (uint8_t code, uint8_t percent, const Step& step)
{
    Response response;
    response.delayMs = config.replyDelayMs;
    bool sendsReply = true;

    for (auto& fault : config.faults)
    {
        if (! (fault.step == step))
            continue;

        switch (fault.action)
        {
            case Fault::Action::noReply:
                sendsReply = false;
                break;
            case Fault::Action::replyCode:
                code = fault.code;
                break;
            case Fault::Action::removeDevice:
                sendsReply = false;
                response.removeDevice = true;
                break;
            case Fault::Action::delay:
                response.delayMs += fault.delayMs;
                break;
        }
    }

    if (sendsReply)
    {
        std::array<uint8_t, reportSize> reply {};
        reply[0] = code;
        reply[1] = percent;
        response.reply = reply;

        if (config.recordTraffic)
            replies.push_back (reply);
    }

    return response;
}

//==============================================================================
MixerProtocol::Response MixerProtocol::handleReport (const uint8_t* data, size_t length)
{
    // A null report is handled as an empty one and so ends as wrongSize.
    if (data == nullptr)
        length = 0;

    ++reportCount;

    if (config.recordTraffic)
        reports.emplace_back (data, data + length);

    // The handlers read fixed offsets up to byte 63, so no other length may get past this point.
    if (length != reportSize)
    {
        violation (Violation::wrongSize);
        return {};
    }

    // Even a new start report is refused here; only reset opens another transfer.
    if (finishedSent)
    {
        violation (Violation::afterFinished);
        return {};
    }

    switch (data[0])
    {
        case startCommand:
            return onStart (data);
        case blockStartCommand:
            return onBlockStart (data);
        case dataCommand:
            return onData (data);
        case finishCommand:
            return onFinish (data);
        default:
            break;
    }

    violation (Violation::unknownCode);
    return {};
}

MixerProtocol::Response MixerProtocol::onStart (const uint8_t* report)
{
    if (started)
    {
        violation (Violation::repeatedStart);
        return {};
    }

    // Set before the reply is decided, so a start report sent again after a suppressed reply
    // counts as repeated.
    started = true;

    // Bytes 2 and 3: the version times 16, big-endian.
    const auto version16 = (report[2] << 8) | report[3];
    // Bytes 0x07 0xB0 give 0x07B0, and without the low four bits 0x7B, version 123.
    announcedVersion = version16 >> 4;

    if (report[1] != 0 || (version16 & 0x0F) != 0)
        violation (Violation::nonZeroBytes);

    bytesToWrite = 0;

    // Ten descriptors of 6 bytes from offset 4 fill the report exactly to byte 63. In the first
    // byte the top bit is the write flag and the rest the number: 0x83 is block 3, to be written.
    // Length and CRC are little-endian, unlike the version.
    for (int i = 0; i < numBlocks; ++i)
    {
        const auto* d = report + 4 + 6 * i;
        auto& descriptor = descriptors[(size_t) i];

        descriptor.number = d[0] & 0x7F;
        descriptor.write = (d[0] & 0x80) != 0;
        descriptor.length = (uint32_t) d[1] | ((uint32_t) d[2] << 8) | ((uint32_t) d[3] << 16);
        descriptor.crc = (uint16_t) (d[4] | (d[5] << 8));

        if (descriptor.number != i + 1)
            violation (Violation::badDescriptor, i + 1);

        if (descriptor.write)
            bytesToWrite += descriptor.length;
    }

    return respond (startAccepted, 0, Step::startReport());
}

MixerProtocol::Response MixerProtocol::onBlockStart (const uint8_t* report)
{
    const int n = report[1];

    if (! started)
    {
        violation (Violation::notStarted, n);
        return {};
    }

    if (! allZero (report + 2, report + reportSize))
        violation (Violation::nonZeroBytes, n);

    if (n < 1 || n > numBlocks || ! descriptors[(size_t) n - 1].write)
    {
        violation (Violation::blockNotWritten, n);
        return {};
    }

    if (n <= lastBlockStarted)
        violation (Violation::blockOrder, n);

    // activeBlock stays set after the last chunk, so a block whose CRC did not match is reported
    // here too.
    if (activeBlock != 0 && ! blocks[(size_t) activeBlock - 1].complete)
        violation (Violation::blockIncomplete, activeBlock);

    lastBlockStarted = n;
    // Stays 0 if the block is skipped or the reply is lost, so that data sent for it is then
    // refused.
    activeBlock = 0;

    auto& block = blocks[(size_t) n - 1];
    block = {};

    const bool skipped =
        std::find (config.skippedBlocks.begin(), config.skippedBlocks.end(), n) != config.skippedBlocks.end();
    auto response = respond (skipped ? config.skipCode : accepted, 0, Step::blockStartOf (n));

    // The block's data follows only if the tool heard a 0xF9.
    if (response.reply.has_value() && (*response.reply)[0] == accepted)
    {
        block.accepted = true;
        activeBlock = n;

        // No data report will ever complete an empty block, so it is settled here. The CRC of
        // nothing is 0, and the descriptor must say the same.
        if (descriptors[(size_t) n - 1].length == 0)
        {
            block.complete = crc16 (nullptr, 0) == descriptors[(size_t) n - 1].crc;

            if (! block.complete)
                violation (Violation::crcMismatch, n);
        }
    }

    return response;
}

MixerProtocol::Response MixerProtocol::onData (const uint8_t* report)
{
    const int n = report[1];

    if (! started)
    {
        violation (Violation::notStarted, n);
        return {};
    }

    if (n < 1 || n > numBlocks || n != activeBlock)
    {
        violation (Violation::dataWithoutBlock, n);
        return {};
    }

    auto& block = blocks[(size_t) n - 1];
    const auto& descriptor = descriptors[(size_t) n - 1];
    const int chunk = block.chunks;

    // Also keeps the subtraction below from wrapping: past this check, at least one byte of the
    // block is still due.
    if (chunk >= chunksOf (n))
    {
        violation (Violation::chunkOverflow, n);
        return {};
    }

    // A block of 100 bytes takes 62 from chunk 0 and 38 from chunk 1; the other 24 bytes of that
    // report must be zero.
    const auto count = (int) std::min<uint32_t> (chunkSize, descriptor.length - (uint32_t) chunk * chunkSize);
    block.crc = continueCrc (block.crc, report + 2, (size_t) count);

    if (config.recordTraffic)
        block.data.insert (block.data.end(), report + 2, report + 2 + count);

    if (! allZero (report + 2 + count, report + reportSize))
        violation (Violation::nonZeroFill, n);

    // Counted before respond is called, so the percentage in the reply includes this chunk.
    bytesReceived += (uint64_t) count;
    ++block.chunks;

    const bool last = block.chunks == chunksOf (n);

    if (last)
    {
        block.complete = block.crc == descriptor.crc;

        if (! block.complete)
            violation (Violation::crcMismatch, n);
    }

    return respond (last ? config.lastChunkReply : accepted, percentDone(), Step::chunk (n, chunk));
}

MixerProtocol::Response MixerProtocol::onFinish (const uint8_t* report)
{
    if (! started)
    {
        violation (Violation::notStarted);
        return {};
    }

    if (! allZero (report + 1, report + reportSize))
        violation (Violation::nonZeroBytes);

    activeBlock = 0;
    const int k = finishReports++;
    // With busyReplies = 2, finish reports 0 and 1 are answered busy and report 2 finished. A
    // negative value never stops being busy.
    const bool busy = config.busyReplies < 0 || busySent < config.busyReplies;

    if (busy)
        ++busySent;

    auto response = respond (busy ? busyReply : finished, busy ? percentDone() : 100, Step::finishReport (k));

    // A suppressed or replaced reply leaves the transfer open, so the tool can send another finish
    // report.
    if (response.reply.has_value() && (*response.reply)[0] == finished)
        finishedSent = true;

    return response;
}
