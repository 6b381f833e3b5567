// The window's transfer traced for a support case: the environment names the
// file, and the trace holds what the mixer received, in order.

#include "support/TransferFixture.h"
#include "update/TransferTrace.h"
#include <iostream>
#include <sstream>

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

// The window's trace keeps kvx-upd's rules: it is opened at start-up, it is
// never the package, and one that cannot be written keeps the mixer from
// hearing anything; the reason goes to standard error.
TEST_F (TransferRun, AWindowTraceThatIsThePackageOrCannotBeWrittenStopsTheUpdateBeforeTheMixerHearsOfIt)
{
    const struct
    {
        const char* name;
        juce::String trace;
    } cases[] = {
        { "the package", UpdPackage::preferredFileName },
        { "the other package name", UpdPackage::otherFileName },
        { "a file in a folder that is not there", "none/trace.txt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Both names hold a package: either may be chosen, neither is a trace.
        writePackage (UpdPackage::otherFileName, UpdPackage::build (105, smallBlocks()));
        const auto traceFile = packages.get().getChildFile (c.trace);
        setenv (TransferTrace::environmentVariable, traceFile.getFullPathName().toRawUTF8(), 1);
        std::ostringstream said;
        auto* const standardError = std::cerr.rdbuf (said.rdbuf());
        ready (smallBlocks());
        std::cerr.rdbuf (standardError);
        unsetenv (TransferTrace::environmentVariable);

        // Said at start-up, before anything else was done.
        EXPECT_NE (said.str().find (TransferTrace::environmentVariable), std::string::npos) << said.str();
        EXPECT_NE (said.str().find (traceFile.getFullPathName().toStdString()), std::string::npos) << said.str();

        juce::MemoryBlock preferred, other;
        (packages / UpdPackage::preferredFileName).loadFileAsData (preferred);
        (packages / UpdPackage::otherFileName).loadFileAsData (other);
        EXPECT_TRUE (preferred == UpdPackage::build (105, smallBlocks()));
        EXPECT_TRUE (other == UpdPackage::build (105, smallBlocks()));

        start();
        ASSERT_TRUE (waitForEnd());
        EXPECT_EQ (sequence(), SEQ_ERROR);
        EXPECT_EQ (mixerState ([] (const MixerProtocol& p) { return (int) p.getReports().size(); }), 0);
        juce::MemoryBlock preferredAfter;
        (packages / UpdPackage::preferredFileName).loadFileAsData (preferredAfter);
        EXPECT_TRUE (preferredAfter == UpdPackage::build (105, smallBlocks()));

        component.reset();
        mixer->unplug();
        pump();
        mixer.reset();
    }
}
