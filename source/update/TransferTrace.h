#pragma once

#include "update/Transfer.h"
#include <memory>

//==============================================================================
/** Writes what was said on the bus during a transfer, one line per report or
    wait, for a person to read and for a test to replay:

        # comment
        <seconds> <dir> <phase> <length>:<hex> <meaning>

    seconds: monotonic, from the trace's start, six decimals; dir: ">" a
    report to the mixer, "<" a report from it, "!" a wait that ended without
    one; phase: "start", "block-N", "data-N.J", "finish" (the report a reply
    answers); length: the report's bytes, of which hex gives all but trailing
    zeros; meaning: what the transfer made of it.

    Lines are flushed as they are written, so a trace survives a crash.
    Thread-safe: the worker and the message thread both write.
*/
class TransferTrace final : public Transfer::Observer
{
public:
    /** Names the file the window tool traces its transfer into. */
    static constexpr const char* environmentVariable = "KVX_UPD_TRACE";

    /** Writes to stream (owned). */
    explicit TransferTrace (std::unique_ptr<juce::OutputStream> stream);
    ~TransferTrace() override;

    /** A trace replacing file, or nullptr with the reason in problem. A
        trace never destroys a file: it is refused when file is one of keep
        (the package, under whatever name), a link (never followed, dangling
        or not), or anything but a regular file. */
    static std::unique_ptr<TransferTrace> create (const juce::File& file,
                                                  const juce::Array<juce::File>& keep,
                                                  juce::String& problem);

    /** The trace the environment asks for, by the same rules: nullptr when
        it names no file, or when the file is refused (problem says why). */
    static std::unique_ptr<TransferTrace> fromEnvironment (const juce::Array<juce::File>& keep, juce::String& problem);

    /** A "# " comment line: what was updated, the end state. */
    void note (const juce::String& text);

    void reportSent (const juce::String& phase, const uint8_t* report, bool written, double sentMs) override;
    void waitEnded (const juce::String& phase,
                    const uint8_t* reply,
                    int length,
                    double arrivedMs,
                    Transfer::Verdict verdict,
                    int limitMs) override;
    void replyDropped (const uint8_t* reply, int length, double arrivedMs) override;

    //==============================================================================
    /** One line read back. */
    struct Line
    {
        double seconds = 0.0;
        char direction = 0; // '>', '<' or '!'
        juce::String phase;
        std::vector<uint8_t> bytes; // length bytes
        juce::String meaning;
    };

    /** False for a comment, an empty line or anything not in the format. */
    static bool parseLine (const juce::String& text, Line& line);

    /** How a trace words a verdict on a reply (whose byte 1 is a percent
        where the verdict has one) or on a wait of limitMs. */
    static juce::String meaningOf (Transfer::Verdict verdict, const uint8_t* reply, int limitMs);

    /** The report as a trace writes it: "64:F0000690". */
    static juce::String bytesText (const uint8_t* data, int length);

private:
    void write (double ms,
                char direction,
                const juce::String& phase,
                const juce::String& bytes,
                const juce::String& meaning);

    juce::CriticalSection lock;
    std::unique_ptr<juce::OutputStream> out;
    const double startMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransferTrace)
};
