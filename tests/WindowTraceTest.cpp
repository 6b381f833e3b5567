// The window's transfer traced for a support case: the environment names the
// file, and the trace holds what the mixer received, in order.

#include "support/TransferFixture.h"
#include "update/TransferTrace.h"

TEST_F (TransferRun, TheWindowTracesItsTransferWhenTheEnvironmentNamesAFile)
{
    const auto traceFile = packages / "window-trace.txt";
    setenv (TransferTrace::environmentVariable, traceFile.getFullPathName().toRawUTF8(), 1);

    MixerProtocol::Config config;
    config.skippedBlocks = { 2 };
    ready (smallBlocks(), config);
    start();
    const auto ended = waitForEnd();
    unsetenv (TransferTrace::environmentVariable);

    ASSERT_TRUE (ended);
    EXPECT_EQ (sequence(), SEQ_COMPLETE);

    std::vector<std::vector<uint8_t>> sent;
    juce::StringArray meanings;

    for (auto& text : juce::StringArray::fromLines (traceFile.loadFileAsString()))
    {
        TransferTrace::Line line;

        if (TransferTrace::parseLine (text, line))
        {
            if (line.direction == '>')
                sent.push_back (line.bytes);
            else
                meanings.add (line.phase + " " + line.meaning);
        }
    }

    mixerState (
        [&] (const MixerProtocol& p)
        {
            EXPECT_EQ (sent, p.getReports());
            return 0;
        });
    EXPECT_TRUE (meanings.contains ("block-2 block skipped by the mixer")) << meanings.joinIntoString ("\n");
    EXPECT_TRUE (meanings.contains ("start start accepted"));
}
