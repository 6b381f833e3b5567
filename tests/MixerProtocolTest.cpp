/*
 * Feeds 64-byte reports straight into MixerProtocol and compares its replies, received data and
 * recorded violations with fixed expectations. Host plays the tool: it builds reports from a list
 * of blocks, hands them to handleReport and keeps what came back, so that a reply is found by the
 * position of its report. Host::run makes a whole transfer for the good run and the fault cases;
 * most violation cases send single reports by hand to break one rule. The start report has to come
 * first, because it announces the blocks that later reports refer to. Delays and removals are read
 * from the response as values; nothing here waits or unplugs.
 */
#include "simulation/MixerProtocol.h"
#include <gtest/gtest.h>
#include <functional>
#include <set>

using P = MixerProtocol;
using Fault = MixerProtocol::Fault;
using Step = MixerProtocol::Step;
using Violation = MixerProtocol::Violation;

namespace
{
    using Report = std::array<uint8_t, 64>;

    // One block as the tool sees it. A default one is empty and not to be written, which is what
    // Host uses to fill the unused places.
    struct Block
    {
        // Sets the top bit of the block's descriptor. Without it the block is still announced with
        // its length and CRC, but run() sends neither its block start nor its data.
        bool write = false;
        std::vector<uint8_t> data;
        std::optional<uint16_t> crc; // announced instead of the real one
    };

    // Repeatable test data in which neighbouring chunks differ, so a swapped or repeated chunk
    // shows up in a comparison. The i >> 3 term keeps the bytes from repeating every 256: with
    // seed 1, byte 0 is 1 and byte 256 is 33.
    std::vector<uint8_t> pattern (size_t n, uint8_t seed)
    {
        std::vector<uint8_t> bytes (n);

        for (size_t i = 0; i < n; ++i)
            bytes[i] = (uint8_t) (seed + i * 7 + (i >> 3));

        return bytes;
    }

    /** The tool's side of the transfer, built from the report layouts. */
    struct Host
    {
        // Holds the mixer by reference, so the mixer must outlive the host. The blocks are given
        // in order from block 1.
        Host (MixerProtocol& m, std::vector<Block> b, int v = 105)
            : mixer (m)
            , blocks (std::move (b))
            , version (v)
        {
            // The start report has ten descriptors and run() goes through blocks 1 to 10, both
            // indexing without a check, so the list must have ten entries however few the test
            // gave.
            blocks.resize (10);
        }

        // Builds the report afresh from blocks on each call, so a change to a block counts if it
        // is made before the call. Ten descriptors of 6 bytes after the 4-byte head fill the 64
        // bytes exactly.
        Report start() const
        {
            Report r {};
            r[0] = 0xF0;
            // The version is shifted up by four bits and sent high byte first: 105 becomes 0x690,
            // so 0x06 and then 0x90. The lengths and CRCs below go low byte first.
            r[2] = (uint8_t) ((version << 4) >> 8);
            r[3] = (uint8_t) (version << 4);

            for (int i = 0; i < 10; ++i)
            {
                const auto& b = blocks[(size_t) i];
                const auto length = (uint32_t) b.data.size();
                // An announced CRC takes precedence over the computed one, which lets a test
                // announce a wrong value or one that does not come from the function under test.
                const auto crc = b.crc.value_or (P::crc16 (b.data.data(), b.data.size()));
                auto* d = r.data() + 4 + 6 * i;

                // Block numbers count from 1 while i counts from 0. The first block to be written
                // gives 0x81, a third one that is not gives 0x03. The number is filled in for
                // unused places too.
                d[0] = (uint8_t) ((i + 1) | (b.write ? 0x80 : 0));
                d[1] = (uint8_t) length;
                d[2] = (uint8_t) (length >> 8);
                d[3] = (uint8_t) (length >> 16);
                d[4] = (uint8_t) crc;
                d[5] = (uint8_t) (crc >> 8);
            }

            return r;
        }

        // Takes the block number from 1, and does not look at whether that block exists or is to
        // be written, so the violation cases can ask for a wrong one.
        static Report blockStart (int n)
        {
            Report r {};
            r[0] = 0xF1;
            r[1] = (uint8_t) n;
            return r;
        }
        // Everything after the code stays zero; the mixer records a violation otherwise, as the
        // NonZeroFinishBytes case shows.
        static Report finish()
        {
            Report r {};
            r[0] = 0xF2;
            return r;
        }

        // Block n counts from 1, chunk j from 0. For 130 bytes, chunks 0, 1 and 2 start at 0, 62
        // and 124 and carry 62, 62 and 6 bytes; the rest of the last report stays zero from the
        // initialisation. j must be below chunksOf (n), since beyond the data the unsigned
        // subtraction would wrap and the copy would read past the end.
        Report chunk (int n, int j) const
        {
            Report r {};
            r[0] = 0xF3;
            r[1] = (uint8_t) n;
            const auto& data = blocks[(size_t) n - 1].data;
            const auto from = (size_t) j * 62;
            const auto count = std::min<size_t> (62, data.size() - from);
            std::copy (data.begin() + (long) from, data.begin() + (long) (from + count), r.begin() + 2);
            return r;
        }

        // Rounds up: 130 bytes give 191 / 62 = 3 chunks, 124 give 2, and 1 gives 1. An empty block
        // gives 0, so it is done with its block start alone.
        int chunksOf (int n) const { return (int) (blocks[(size_t) n - 1].data.size() + 61) / 62; }

        // Adds one entry to each of the three lists, reply or not, so index i in all of them
        // belongs to the i-th report sent. A missing reply is kept as code 0 and percent -1, as 0
        // is a percentage that a real reply can carry.
        P::Response send (const Report& r)
        {
            auto response = mixer.handleReport (r.data(), r.size());
            responses.push_back (response);
            codes.push_back (response.reply ? (*response.reply)[0] : 0);
            percents.push_back (response.reply ? (*response.reply)[1] : -1);
            return response;
        }

        /** The whole transfer as the tool runs it: skip a block that is not
            accepted, go to the finish on any failure, poll while busy. */
        void run (int maxFinishReports = 20)
        {
            auto code = [] (const P::Response& r) { return r.reply ? (*r.reply)[0] : 0; };

            // A start that fails ends the run at once, without a finish report. This is why the
            // two start faults below expect a single code.
            if (code (send (start())) != 0xF8)
                return;

            // A failure ends the sending of blocks but not the run: control still reaches the
            // finish loop below.
            for (int n = 1; n <= 10 && ! failed; ++n)
            {
                if (! blocks[(size_t) n - 1].write)
                    continue;

                const auto reply = code (send (blockStart (n)));

                // Silence is a failure, whereas a wrong code merely skips the block. With 0 the
                // next check leaves this round and the loop condition then ends the loop.
                if (reply == 0)
                    failed = true;

                if (reply != 0xF9)
                    continue;

                for (int j = 0; j < chunksOf (n) && ! failed; ++j)
                {
                    const auto c = code (send (chunk (n, j)));
                    const bool last = j == chunksOf (n) - 1;
                    // The last chunk must be answered with 0xFB or 0xFE and the ones before it
                    // with 0xF9. The right code at the wrong place is therefore a failure: for a
                    // 70-byte block, 0xFB to chunk 0 fails just as 0xF9 to chunk 1 does.
                    failed = last ? (c != 0xFB && c != 0xFE) : c != 0xF9;
                }
            }

            // Repeats the finish report while the answer is 0xF7; any other code, or none, ends
            // it. The limit is what stops a run against a mixer that stays busy: the BusyForever
            // case expects six codes for the blocks and then 20 times 0xF7.
            for (int k = 0; k < maxFinishReports; ++k)
                if (code (send (finish())) != 0xF7)
                    break;
        }

        MixerProtocol& mixer;
        // Ten entries once constructed, block n at index n - 1. A script may change them before
        // the start report is built.
        std::vector<Block> blocks;
        int version;
        // Set by run() and not cleared again, so a host is meant for one run; after a failure a
        // second one would skip all blocks.
        bool failed = false;
        std::vector<int> codes, percents;
        std::vector<P::Response> responses;
    };

    // Reduces the violations to their kinds, so a test can ask that one rule was broken and no
    // other, however often it was recorded.
    std::set<Violation> kindsOf (const MixerProtocol& m)
    {
        std::set<Violation> kinds;

        for (auto& v : m.getViolations())
            kinds.insert (v.kind);

        return kinds;
    }
} // namespace

//==============================================================================
TEST (MixerProtocol, CrcIsXmodem)
{
    // The nine digits are the usual check input for CRC algorithms, and 0x31C3 is the known result
    // for XMODEM. The empty input must give 0 even with a null pointer, because the descriptors of
    // empty blocks are computed from such data.
    const std::string check = "123456789";
    EXPECT_EQ (P::crc16 (reinterpret_cast<const uint8_t*> (check.data()), check.size()), 0x31C3);
    EXPECT_EQ (P::crc16 (nullptr, 0), 0);

    // A block whose descriptor carries the published check value is accepted.
    MixerProtocol mixer;
    // The CRC is announced as a literal. Left out, it would come from P::crc16, and a mistake in
    // that function could be on both sides and go unnoticed.
    Host host (mixer, { { true, std::vector<uint8_t> (check.begin(), check.end()), 0x31C3 } });
    host.run();
    EXPECT_TRUE (mixer.isBlockComplete (1));
    EXPECT_TRUE (mixer.getViolations().empty());
}

// Besides the codes this checks the percentages, which are cut, not rounded: after 62 of 255 bytes
// 24, after 254 of them 99. Block starts are answered with 0, the finish reports with 100.
TEST (MixerProtocol, GoodRunIsAnsweredAndReceivedByteForByte)
{
    MixerProtocol::Config config;
    // The first two finish reports get 0xF7 and the third 0xFC, which gives the last three codes
    // expected below.
    config.busyReplies = 2;
    MixerProtocol mixer (config);

    // The sizes cover a short last chunk, an exact multiple of 62, a single byte and no data at
    // all. The blocks to be written add up to 130 + 124 + 1 = 255 bytes; the 10 bytes of block 2
    // do not count.
    Host host (mixer,
               { { true, pattern (130, 1) }, // 62 + 62 + 6
                 { false, pattern (10, 2) }, // announced, not sent
                 { true, pattern (124, 3) }, // full chunks only
                 { true, pattern (1, 4) },
                 { true, {} } }); // block start, no data
    host.run();

    EXPECT_TRUE (mixer.getViolations().empty());
    // One code per report: the start, then 4 for block 1, 3 for block 3, 2 for block 4, 1 for the
    // empty block 5, and 3 finish reports, 14 in all. Block 2 leaves no trace here.
    EXPECT_EQ (
        host.codes,
        (std::vector<int> { 0xF8, 0xF9, 0xF9, 0xF9, 0xFB, 0xF9, 0xF9, 0xFB, 0xF9, 0xFB, 0xF9, 0xF7, 0xF7, 0xFC }));

    // Percent of the 255 bytes to be written, received so far.
    EXPECT_EQ (host.percents, (std::vector<int> { 0, 0, 24, 48, 50, 0, 75, 99, 0, 100, 0, 100, 100, 100 }));

    EXPECT_EQ (mixer.getAnnouncedVersion(), 105);
    EXPECT_TRUE (mixer.hasFinished());

    // Goes over all ten places, including the five that the host filled in, as the mixer has to
    // read those descriptors properly too.
    for (int n = 1; n <= 10; ++n)
    {
        SCOPED_TRACE (n);
        const auto& block = host.blocks[(size_t) n - 1];
        const auto& d = mixer.getDescriptors()[(size_t) n - 1];

        EXPECT_EQ (d.number, n);
        EXPECT_EQ (d.write, block.write);
        EXPECT_EQ (d.length, block.data.size());
        EXPECT_EQ (d.crc, P::crc16 (block.data.data(), block.data.size()));
        // Block 2 was announced with 10 bytes but must have received none. The empty block 5 must
        // count as complete although no data report was sent for it.
        EXPECT_EQ (mixer.getBlockData (n), block.write ? block.data : std::vector<uint8_t>());
        EXPECT_EQ (mixer.isBlockComplete (n), block.write);
    }

    // Stops the test if the number is wrong, so that the access to the first report below is
    // within range.
    ASSERT_EQ (mixer.getReports().size(), 14u);
    const auto start = host.start();
    // Building the start report again gives the same bytes, since the blocks have not changed, so
    // the mixer must have kept the report exactly as it was sent.
    EXPECT_EQ (mixer.getReports()[0], std::vector<uint8_t> (start.begin(), start.end()));
    EXPECT_EQ (mixer.getReplies().size(), 14u);
}

//==============================================================================
struct FaultCase
{
    // Also becomes the name of the test, through the function at the end of the list, so it has to
    // be unique and made of letters and digits.
    const char* name;
    // Changes a default configuration before the mixer is built from it.
    std::function<void (MixerProtocol::Config&)> configure;
    std::vector<int> codes; // 0: no reply
    // For what the codes do not show, such as delays or block data. May be left empty; the test
    // checks for that before calling it.
    std::function<void (const Host&, const MixerProtocol&)> check;
};

// Runs the same transfer once for each FaultCase, with nothing but the mixer's configuration
// differing.
class MixerProtocolFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (MixerProtocolFaults, AnswersAsConfigured)
{
    MixerProtocol::Config config;
    GetParam().configure (config);
    MixerProtocol mixer (config);

    // 70 bytes make two chunks and 5 bytes make one, so an undisturbed run has seven reports: 0
    // start, 1 block start, 2 and 3 its chunks, 4 block start, 5 its chunk, 6 finish. The checks
    // below use these indexes.
    Host host (mixer, { { true, pattern (70, 1) }, { true, pattern (5, 2) } });
    host.run();

    EXPECT_EQ (host.codes, GetParam().codes);
    // The faults are on the mixer's side. The host's reaction, such as going to the finish with
    // blocks missing, must not be recorded as a violation.
    EXPECT_TRUE (mixer.getViolations().empty());

    if (GetParam().check)
        GetParam().check (host, mixer);
}

// In a Step, blocks count from 1 but chunks and finish reports from 0: chunk (1, 1) is the second
// chunk of block 1, finishReport (1) the second finish report.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    MixerProtocolFaults,
    ::testing::Values (FaultCase { "Plain",
                                   [] (auto&) {},
                                   { 0xF8, 0xF9, 0xF9, 0xFB, 0xF9, 0xFB, 0xFC },
                                   [] (const Host& h, const MixerProtocol& m)
                                   {
                                       EXPECT_TRUE (m.isBlockComplete (1) && m.isBlockComplete (2));
                                       for (auto& r : h.responses)
                                           EXPECT_TRUE (! r.removeDevice && r.delayMs == 0);
                                   } },
                       FaultCase { "LastChunkFE",
                                   [] (auto& c) { c.lastChunkReply = 0xFE; },
                                   { 0xF8, 0xF9, 0xF9, 0xFE, 0xF9, 0xFE, 0xFC },
                                   {} },
                       FaultCase { "SkippedBlock",
                                   [] (auto& c) { c.skippedBlocks = { 1 }; },
                                   { 0xF8, 0xFA, 0xF9, 0xFB, 0xFC },
                                   [] (const Host&, const MixerProtocol& m)
                                   {
                                       // The 0xFA to its block start made the host send no data
                                       // for block 1. The run goes on, so block 2 must arrive as
                                       // usual.
                                       EXPECT_FALSE (m.isBlockComplete (1));
                                       EXPECT_TRUE (m.getBlockData (1).empty());
                                       EXPECT_TRUE (m.isBlockComplete (2));
                                   } },
                       FaultCase { "NoReplyToStart",
                                   [] (auto& c) {
                                       c.faults = { { Step::startReport(), Fault::Action::noReply } };
                                   },
                                   { 0 },
                                   {} },
                       FaultCase { "OtherCodeToStart",
                                   [] (auto& c) {
                                       // 0xF9 is a good answer to a block start, but the start
                                       // accepts 0xF8 alone.
                                       c.faults = { { Step::startReport(), Fault::Action::replyCode, 0xF9 } };
                                   },
                                   { 0xF9 },
                                   {} },
                       FaultCase { "OtherCodeToBlockStart",
                                   [] (auto& c) {
                                       // A wrong code here is no failure for the host: it skips
                                       // block 2 and goes on to the finish, which is still
                                       // answered with 0xFC.
                                       c.faults = { { Step::blockStartOf (2), Fault::Action::replyCode, 0xF8 } };
                                   },
                                   { 0xF8, 0xF9, 0xF9, 0xFB, 0xF8, 0xFC },
                                   [] (const Host&, const MixerProtocol& m) { EXPECT_FALSE (m.isBlockComplete (2)); } },
                       FaultCase { "NoReplyToChunk",
                                   [] (auto& c) {
                                       // The missing chunk reply ends the block phase, so block 2
                                       // is never started and the finish report follows directly.
                                       c.faults = { { Step::chunk (1, 0), Fault::Action::noReply } };
                                   },
                                   { 0xF8, 0xF9, 0, 0xFC },
                                   {} },
                       FaultCase { "EarlyBlockDone",
                                   [] (auto& c) {
                                       c.faults = { { Step::chunk (1, 0), Fault::Action::replyCode, 0xFB } };
                                   },
                                   { 0xF8, 0xF9, 0xFB, 0xFC },
                                   {} },
                       FaultCase { "F9ToLastChunk",
                                   [] (auto& c) {
                                       c.faults = { { Step::chunk (1, 1), Fault::Action::replyCode, 0xF9 } };
                                   },
                                   { 0xF8, 0xF9, 0xF9, 0xF9, 0xFC },
                                   {} },
                       FaultCase { "RemovalAtBlockStart",
                                   [] (auto& c) {
                                       // The removal comes with no reply, hence the 0. The model
                                       // merely asks for it in the response and goes on answering,
                                       // which is why the finish report still gets its 0xFC.
                                       c.faults = { { Step::blockStartOf (2), Fault::Action::removeDevice } };
                                   },
                                   { 0xF8, 0xF9, 0xF9, 0xFB, 0, 0xFC },
                                   [] (const Host& h, const MixerProtocol&)
                                   {
                                       EXPECT_TRUE (h.responses[4].removeDevice);
                                       EXPECT_FALSE (h.responses[3].removeDevice);
                                   } },
                       FaultCase { "DelayedSecondFinish",
                                   [] (auto& c)
                                   {
                                       c.busyReplies = 2;
                                       // The last two values are the reply code, unused for a
                                       // delay, and the milliseconds. The delayed reply keeps its
                                       // normal code, here the second 0xF7 at index 7.
                                       c.faults = { { Step::finishReport (1), Fault::Action::delay, 0, 250 } };
                                   },
                                   { 0xF8, 0xF9, 0xF9, 0xFB, 0xF9, 0xFB, 0xF7, 0xF7, 0xFC },
                                   [] (const Host& h, const MixerProtocol&)
                                   {
                                       EXPECT_EQ (h.responses[6].delayMs, 0);
                                       EXPECT_EQ (h.responses[7].delayMs, 250);
                                       EXPECT_EQ (h.responses[8].delayMs, 0);
                                   } },
                       FaultCase { "SlowMixer",
                                   [] (auto& c)
                                   {
                                       c.replyDelayMs = 40;
                                       c.faults = { { Step::chunk (1, 1), Fault::Action::delay, 0, 250 } };
                                   },
                                   { 0xF8, 0xF9, 0xF9, 0xFB, 0xF9, 0xFB, 0xFC },
                                   [] (const Host& h, const MixerProtocol&)
                                   {
                                       // A delay fault adds to the general delay instead of
                                       // replacing it: 40 + 250 = 290 for report 3, the second
                                       // chunk of block 1.
                                       for (size_t i = 0; i < h.responses.size(); ++i)
                                           EXPECT_EQ (h.responses[i].delayMs, i == 3 ? 290 : 40) << i;
                                   } },
                       FaultCase { "WrongCodeToFinish",
                                   [] (auto& c) {
                                       // Any code but 0xF7 ends the host's finish loop, so there
                                       // is one finish report. The replaced reply must not leave
                                       // the mixer counted as finished.
                                       c.faults = { { Step::finishReport (0), Fault::Action::replyCode, 0xF8 } };
                                   },
                                   { 0xF8, 0xF9, 0xF9, 0xFB, 0xF9, 0xFB, 0xF8 },
                                   [] (const Host&, const MixerProtocol& m) { EXPECT_FALSE (m.hasFinished()); } },
                       FaultCase { "BusyForever",
                                   [] (auto& c) { c.busyReplies = -1; },
                                   { 0xF8, 0xF9, 0xF9, 0xFB, 0xF9, 0xFB, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
                                     0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7 },
                                   [] (const Host&, const MixerProtocol& m) { EXPECT_FALSE (m.hasFinished()); } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct ViolationCase
{
    const char* name;
    // Sends the reports itself, from the start on. Whatever it sends must leave an entry in codes,
    // as the test looks up the offending report there.
    std::function<void (Host&)> script;
    Violation expected;
    bool answered; // whether the offending report still got a reply
};

// Gives each script a fresh mixer and host, so that no state of one case reaches the next.
class MixerProtocolViolations : public ::testing::TestWithParam<ViolationCase>
{
};

TEST_P (MixerProtocolViolations, AreRecordedOneByOne)
{
    MixerProtocol mixer;
    // Block 1 needs two chunks and so can be left half sent, block 2 is complete after one, and
    // block 3 is announced but not flagged for writing.
    Host host (mixer, { { true, pattern (70, 1) }, { true, pattern (5, 2) }, { false, pattern (3, 3) } });
    GetParam().script (host);

    // Compares the whole set, so a script that breaks a second rule by accident fails as well.
    EXPECT_EQ (kindsOf (mixer), std::set<Violation> { GetParam().expected });
    ASSERT_FALSE (mixer.getViolations().empty());
    // The index counts the reports the mixer was given, which matches codes as long as the script
    // records each of them. The check after it guards the access.
    const auto at = (size_t) mixer.getViolations().front().reportIndex;
    ASSERT_LT (at, host.codes.size());
    EXPECT_EQ (host.codes[at] != 0, GetParam().answered);
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    MixerProtocolViolations,
    ::testing::Values (ViolationCase { "WrongSize",
                                       [] (Host& h)
                                       {
                                           auto r = h.start();
                                           // send() always passes 64 bytes, so the short report
                                           // goes to the mixer directly and its outcome is added
                                           // to codes by hand, 1 standing for a reply.
                                           h.codes.push_back (h.mixer.handleReport (r.data(), 63).reply ? 1 : 0);
                                       },
                                       Violation::wrongSize,
                                       false },
                       ViolationCase { "UnknownCode",
                                       [] (Host& h)
                                       {
                                           // A good start first, so that the unknown code is the
                                           // one thing wrong.
                                           h.send (h.start());
                                           Report r {};
                                           r[0] = 0xF5;
                                           h.send (r);
                                       },
                                       Violation::unknownCode,
                                       false },
                       ViolationCase { "BlockStartBeforeStart",
                                       [] (Host& h) { h.send (Host::blockStart (1)); },
                                       Violation::notStarted,
                                       false },
                       ViolationCase { "RepeatedStart",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (h.start());
                                       },
                                       Violation::repeatedStart,
                                       false },
                       ViolationCase { "BadDescriptor",
                                       [] (Host& h)
                                       {
                                           auto r = h.start();
                                           // The third descriptor then says block 5 instead of 3.
                                           // The start is still answered, the mistake just
                                           // recorded.
                                           r[4 + 6 * 2] = 0x05;
                                           h.send (r);
                                       },
                                       Violation::badDescriptor,
                                       true },
                       ViolationCase { "NonZeroFinishBytes",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           auto r = Host::finish();
                                           // The finish comes right after the start with two
                                           // flagged blocks unsent, yet the stray byte is the one
                                           // violation expected: finishing early is allowed, as
                                           // after a failure.
                                           r[7] = 1;
                                           h.send (r);
                                       },
                                       Violation::nonZeroBytes,
                                       true },
                       ViolationCase { "BlockNotFlagged",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (Host::blockStart (3));
                                       },
                                       Violation::blockNotWritten,
                                       false },
                       ViolationCase { "BlockOrder",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (Host::blockStart (2));
                                           // This completes block 2, so that going back to block 1
                                           // breaks the order and does not also leave a block
                                           // incomplete.
                                           h.send (h.chunk (2, 0));
                                           h.send (Host::blockStart (1));
                                       },
                                       Violation::blockOrder,
                                       true },
                       ViolationCase { "BlockLeftIncomplete",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (Host::blockStart (1));
                                           // 62 of the 70 bytes are sent, so 8 are missing when
                                           // block 2 is started.
                                           h.send (h.chunk (1, 0));
                                           h.send (Host::blockStart (2));
                                       },
                                       Violation::blockIncomplete,
                                       true },
                       ViolationCase { "DataWithoutBlockStart",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (h.chunk (1, 0));
                                       },
                                       Violation::dataWithoutBlock,
                                       false },
                       ViolationCase { "DataForAnotherBlock",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (Host::blockStart (1));
                                           // Block 1 is open, but the report names block 2. This
                                           // counts as the same kind of violation as data with no
                                           // block open.
                                           h.send (h.chunk (2, 0));
                                       },
                                       Violation::dataWithoutBlock,
                                       false },
                       ViolationCase { "ChunkOverflow",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (Host::blockStart (2));
                                           h.send (h.chunk (2, 0));
                                           // The first report already brought all 5 bytes of block
                                           // 2, so the same one again goes beyond the announced
                                           // length.
                                           h.send (h.chunk (2, 0));
                                       },
                                       Violation::chunkOverflow,
                                       false },
                       ViolationCase { "NonZeroFill",
                                       [] (Host& h)
                                       {
                                           h.send (h.start());
                                           h.send (Host::blockStart (2));
                                           auto r = h.chunk (2, 0);
                                           // Data begins at byte 2 of the report and the block has
                                           // 5 bytes, so this is the first byte of the fill, which
                                           // has to be zero.
                                           r[2 + 5] = 0x77;
                                           h.send (r);
                                       },
                                       Violation::nonZeroFill,
                                       true },
                       ViolationCase { "CrcMismatch",
                                       [] (Host& h)
                                       {
                                           // Flipping one bit makes sure the announced CRC differs
                                           // from the real one. It has to be set before run(),
                                           // which builds the start report from it; the data
                                           // itself is sent unchanged.
                                           h.blocks[1].crc = (uint16_t) (P::crc16 (h.blocks[1].data.data(), 5) ^ 1);
                                           h.run();
                                       },
                                       Violation::crcMismatch,
                                       true },
                       ViolationCase { "ReportAfterFinished",
                                       [] (Host& h)
                                       {
                                           // The run ends with 0xFC, and from then on even a
                                           // well-formed finish report gets no reply.
                                           h.run();
                                           h.send (Host::finish());
                                       },
                                       Violation::afterFinished,
                                       false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
