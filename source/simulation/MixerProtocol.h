#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

//==============================================================================
/** The mixer's side of the firmware transfer, apart from any transport: it
    takes each output report the tool writes and says what the mixer answers.

    It checks every report against the protocol, keeps what it received (the
    block descriptors, every block's bytes, every report) for comparison with
    the package, and records each violation it sees. Faults can be configured
    per step: no reply, another reply code, a removal of the device, a delay.
    A transport (the simulated mixer, or a kernel uhid device) performs them.

    The protocol's facts below are stated here on purpose apart from the
    tool's UpdateProtocol: this is the oracle the tests check the tool
    against, so a wrong code or layout there cannot agree with itself here.
*/
class MixerProtocol final
{
public:
    static constexpr int reportSize = 64;
    static constexpr int numBlocks = 10;
    static constexpr int chunkSize = 62;

    static constexpr uint8_t startCommand = 0xF0;
    static constexpr uint8_t blockStartCommand = 0xF1;
    static constexpr uint8_t finishCommand = 0xF2;
    static constexpr uint8_t dataCommand = 0xF3;
    static constexpr uint8_t busyReply = 0xF7;
    static constexpr uint8_t startAccepted = 0xF8;
    static constexpr uint8_t accepted = 0xF9;
    static constexpr uint8_t blockDone = 0xFB;
    static constexpr uint8_t finished = 0xFC;
    static constexpr uint8_t blockDoneAlt = 0xFE;

    /** A step of the transfer: the n-th report of a kind. */
    struct Step
    {
        enum class Kind
        {
            start,
            blockStart,
            data,
            finish
        };

        Kind kind = Kind::start;
        int block = 0; // 1 to 10, for blockStart and data
        int index = 0; // data: the chunk in its block; finish: the k-th finish report (from 0)

        static Step startReport() { return { Kind::start, 0, 0 }; }
        static Step blockStartOf (int block) { return { Kind::blockStart, block, 0 }; }
        static Step chunk (int block, int index) { return { Kind::data, block, index }; }
        static Step finishReport (int k) { return { Kind::finish, 0, k }; }

        bool operator== (const Step& other) const noexcept
        {
            return kind == other.kind && block == other.block && index == other.index;
        }
    };

    struct Fault
    {
        enum class Action
        {
            noReply,
            replyCode,
            removeDevice,
            delay
        };

        Step step;
        Action action = Action::noReply;
        uint8_t code = 0; // replyCode: the code sent instead
        int delayMs = 0; // delay: how long the reply waits
    };

    struct Config
    {
        /** 0xF7 replies to finish reports before the 0xFC; -1 for ever. */
        int busyReplies = 0;
        /** Reply to the last chunk of a block: 0xFB or 0xFE. */
        uint8_t lastChunkReply = blockDone;
        /** Blocks (1 to 10) whose block start is answered with skipCode. */
        std::vector<int> skippedBlocks;
        uint8_t skipCode = 0xFA;
        std::vector<Fault> faults;
        /** Every reply waits this long, on top of any delay fault: a mixer
            that writes slowly. */
        int replyDelayMs = 0;
        /** Keeps every report, reply and the received block data for
            inspection; off for long runs, whose memory must not grow. */
        bool recordTraffic = true;
    };

    /** What the transport must do after a report. */
    struct Response
    {
        std::optional<std::array<uint8_t, reportSize>> reply;
        bool removeDevice = false;
        int delayMs = 0;
    };

    enum class Violation
    {
        wrongSize, // report not 64 bytes long
        unknownCode, // byte 0 is no command
        notStarted, // block start, data or finish before the start report
        repeatedStart, // a second start report
        badDescriptor, // descriptor i does not carry block number i + 1
        nonZeroBytes, // bytes that must be 0 are not
        blockNotWritten, // block start for a block not flagged for writing, or no block 1..10
        blockOrder, // block start not after the previous one
        blockIncomplete, // block start while the previous block still lacks data
        dataWithoutBlock, // data while no block is accepted, or for another block
        chunkOverflow, // more chunks than the block's length needs
        nonZeroFill, // fill after the last byte of a block is not 0
        crcMismatch, // a complete block's CRC differs from its descriptor
        afterFinished // a report after the 0xFC reply
    };

    struct ViolationRecord
    {
        Violation kind;
        int reportIndex; // position in getReports()
        int block; // 1 to 10, or 0
    };

    struct Descriptor
    {
        int number = 0;
        bool write = false;
        uint32_t length = 0;
        uint16_t crc = 0;
    };

    MixerProtocol();
    explicit MixerProtocol (Config config);

    /** One output report as written by the tool; returns what the mixer does. */
    Response handleReport (const uint8_t* data, size_t length);

    /** Starts over with a new configuration, forgetting all received. */
    void reset (Config config);

    //==============================================================================
    bool hasStarted() const noexcept { return started; }
    bool hasFinished() const noexcept { return finishedSent; }
    int getAnnouncedVersion() const noexcept { return announcedVersion; }
    const std::array<Descriptor, numBlocks>& getDescriptors() const noexcept { return descriptors; }
    /** Bytes received for block number 1..10. */
    const std::vector<uint8_t>& getBlockData (int block) const;
    /** True once every byte of the block arrived and its CRC matched. */
    bool isBlockComplete (int block) const;
    const std::vector<std::vector<uint8_t>>& getReports() const noexcept { return reports; }
    const std::vector<std::array<uint8_t, reportSize>>& getReplies() const noexcept { return replies; }
    const std::vector<ViolationRecord>& getViolations() const noexcept { return violations; }
    bool hasViolation (Violation kind) const;
    int getFinishReports() const noexcept { return finishReports; }

    /** CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final xor. */
    static uint16_t crc16 (const uint8_t* data, size_t length) noexcept;

private:
    struct BlockState
    {
        std::vector<uint8_t> data;
        uint16_t crc = 0; // of the data received so far
        int chunks = 0;
        bool accepted = false;
        bool complete = false;
    };

    void violation (Violation kind, int block = 0);
    Response respond (uint8_t code, uint8_t percent, const Step& step);
    uint8_t percentDone() const noexcept;
    int chunksOf (int block) const noexcept;

    Response onStart (const uint8_t* report);
    Response onBlockStart (const uint8_t* report);
    Response onData (const uint8_t* report);
    Response onFinish (const uint8_t* report);

    Config config;
    bool started = false;
    bool finishedSent = false;
    int announcedVersion = -1;
    std::array<Descriptor, numBlocks> descriptors {};
    std::array<BlockState, numBlocks> blocks {};
    int lastBlockStarted = 0;
    int activeBlock = 0; // accepted block awaiting data, or 0
    uint64_t bytesToWrite = 0;
    uint64_t bytesReceived = 0;
    int finishReports = 0;
    int busySent = 0;
    int reportCount = 0;

    std::vector<std::vector<uint8_t>> reports;
    std::vector<std::array<uint8_t, reportSize>> replies;
    std::vector<ViolationRecord> violations;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerProtocol)
};
