/*
 * Writes a firmware transfer's reports, replies and ended waits as lines of text, and reads such a
 * line back into its parts. The factories open the output and hand it to the constructor, which
 * stamps the zero time and writes two header notes. The observer callbacks then turn each event
 * into bytes and a meaning, and pass both to one routine that formats the line. Callbacks can come
 * from different threads, so output happens under a lock. The parser relies on the layout written
 * here: four space-separated columns, then free text, with '#' marking a note.
 */
#include "update/TransferTrace.h"
#include "update/PlainFile.h"

TransferTrace::TransferTrace (std::unique_ptr<juce::OutputStream> stream)
    : out (std::move (stream))
    , startMs (juce::Time::getMillisecondCounterHiRes())
{
    note ("trace of a firmware transfer; started " + juce::Time::getCurrentTime().toISO8601 (true));
    note ("<seconds> <dir: > to the mixer, < from it, ! no reply> <phase> <length>:<hex, trailing zeros left out> "
          "<meaning>");
}

TransferTrace::~TransferTrace() = default;

std::unique_ptr<TransferTrace> TransferTrace::create (const juce::File& file,
                                                      const juce::Array<juce::File>& keep,
                                                      juce::String& problem)
{
    // The keep list goes to the opening itself, which can refuse a kept file under another name.
    // The keptFile refusal is worded here; other failures pass on the opener's own reason.
    auto opened = PlainFile::openForWriting (file, keep);

    if (opened.stream == nullptr)
    {
        problem = opened.refusal == PlainFile::Refusal::keptFile
                      ? file.getFullPathName()
                            + " is the update package (the same file, whatever its name): a trace "
                              "never overwrites it"
                      : opened.reason;
        return nullptr;
    }

    return std::make_unique<TransferTrace> (std::move (opened.stream));
}

std::unique_ptr<TransferTrace> TransferTrace::fromEnvironment (const juce::Array<juce::File>& keep,
                                                               juce::String& problem)
{
    const auto name = juce::SystemStats::getEnvironmentVariable (environmentVariable, {});

    // An unset variable means no trace is wanted: the result is null, as after a failure, but
    // problem stays untouched, which is how a caller can tell the two apart.
    if (name.isEmpty())
        return nullptr;

    // A relative name is resolved against the working directory; getChildFile takes an absolute
    // path as it is.
    return create (juce::File::getCurrentWorkingDirectory().getChildFile (name), keep, problem);
}

//==============================================================================
juce::String TransferTrace::bytesText (const uint8_t* data, int length)
{
    auto shown = length;

    // Only zeros at the end go, and the full length stays in front so that parseLine can restore
    // them: 01 00 02 00 becomes "4:010002", and four zeros become "4:".
    while (shown > 0 && data[shown - 1] == 0)
        --shown;

    return juce::String (length) + ":" + juce::String::toHexString (data, shown, 0).toUpperCase();
}

void TransferTrace::write (double ms,
                           char direction,
                           const juce::String& phase,
                           const juce::String& bytes,
                           const juce::String& meaning)
{
    juce::String line;
    // Times are seconds since startMs, so an event 1234.5 ms in prints as 1.234500, padded to 11
    // characters.
    line << juce::String ((ms - startMs) / 1000.0, 6).paddedLeft (' ', 11) << " "
         << juce::String::charToString (direction) << " " << phase.paddedRight (' ', 9) << " " << bytes << " "
         << meaning << "\n";

    // The line goes out whole and is flushed at once, so lines from two threads never mix and
    // those already written outlast a crash of the program. Order in the file is the order of
    // taking the lock, which may differ from the order of the times.
    const juce::ScopedLock sl (lock);
    out->writeText (line, false, false, nullptr);
    out->flush();
}

void TransferTrace::note (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    out->writeText ("# " + text + "\n", false, false, nullptr);
    out->flush();
}

void TransferTrace::reportSent (const juce::String& phase, const uint8_t* report, bool written, double sentMs)
{
    write (sentMs, '>', phase, bytesText (report, UpdateProtocol::reportSize), written ? "written" : "not written");
}

juce::String TransferTrace::meaningOf (Transfer::Verdict verdict, const uint8_t* reply, int limitMs)
{
    using Verdict = Transfer::Verdict;
    // A lambda, so that reply is read only for the verdicts that print a percent; a wait without a
    // reply has no bytes to read. A byte of 0x2A prints as 42%.
    const auto percent = [reply] { return juce::String ((int) reply[UpdateProtocol::percentOffset]) + "%"; };

    switch (verdict)
    {
        case Verdict::startAccepted:
            return "start accepted";
        case Verdict::notStartReply:
            return "not the start's reply: failure";
        case Verdict::blockAccepted:
            return "block accepted";
        case Verdict::blockSkipped:
            return "block skipped by the mixer";
        case Verdict::chunkAccepted:
            return "chunk accepted, " + percent();
        case Verdict::blockDone:
            return "block done, " + percent();
        case Verdict::notChunkReply:
            return "not a chunk's reply: failure";
        case Verdict::notBlockEndReply:
            return "not a block's last reply: failure";
        case Verdict::busy:
            return "busy, " + percent();
        case Verdict::finished:
            return "finished, " + percent();
        case Verdict::finishedAfterFailure:
            return "finished, " + percent() + " (after a failure)";
        case Verdict::notFinishReply:
            return "not a finish reply: failure";
        case Verdict::deviceChanged:
            return "mixer removed or attached: failure";
        case Verdict::stopped:
            return "stopped";
        case Verdict::notWritten:
            return "not written, so no reply: failure";
        case Verdict::noReply:
            return "no reply within " + juce::String (limitMs) + " ms: failure";
        case Verdict::lateReplyDropped:
            return "late reply to an earlier report: dropped";
    }

    return {};
}

void TransferTrace::waitEnded (const juce::String& phase,
                               const uint8_t* reply,
                               int length,
                               double arrivedMs,
                               Transfer::Verdict verdict,
                               int limitMs)
{
    const auto meaning = meaningOf (verdict, reply, limitMs);

    // Without a reply there is no arrival time, so the line carries the current time. The "0:"
    // keeps the bytes column filled, as parseLine needs it.
    if (length > 0)
        write (arrivedMs, '<', phase, bytesText (reply, length), meaning);
    else
        write (juce::Time::getMillisecondCounterHiRes(), '!', phase, "0:", meaning);
}

void TransferTrace::replyDropped (const uint8_t* reply, int length, double arrivedMs)
{
    // The "-" holds the phase column, since a dropped reply belongs to no phase; without it the
    // bytes would move into the wrong column.
    write (arrivedMs, '<', "-", bytesText (reply, length), "came while an earlier reply waited: dropped");
}

//==============================================================================
bool TransferTrace::parseLine (const juce::String& text, Line& line)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || trimmed.startsWithChar ('#'))
        return false;

    auto tokens = juce::StringArray::fromTokens (trimmed, " ", {});
    // Padding leaves empty tokens between the columns; they must go before the columns are counted
    // by index.
    tokens.removeEmptyStrings();

    if (tokens.size() < 4 || tokens[1].length() != 1 || ! juce::String ("<>!").containsChar (tokens[1][0]))
        return false;

    const auto& time = tokens[0];

    if (! time.containsOnly ("0123456789.") || time.isEmpty())
        return false;

    const auto lengthText = tokens[3].upToFirstOccurrenceOf (":", false, false);
    const auto hex = tokens[3].fromFirstOccurrenceOf (":", false, false);

    // Two digits at most keep the number small before it is converted, and an even count of hex
    // digits means whole bytes.
    if (! tokens[3].containsChar (':') || lengthText.isEmpty() || lengthText.length() > 2
        || ! lengthText.containsOnly ("0123456789") || hex.length() % 2 != 0
        || ! hex.containsOnly ("0123456789ABCDEFabcdef"))
        return false;

    const auto length = lengthText.getIntValue();

    // Fewer hex bytes than the length are fine, as trailing zeros were left out; more would write
    // past the end of line.bytes below.
    if (length > UpdateProtocol::reportSize || hex.length() / 2 > length)
        return false;

    // line is filled only once every check has passed, so a refused text leaves it as it was.
    line.seconds = time.getDoubleValue();
    line.direction = (char) tokens[1][0];
    line.phase = tokens[2];
    // Zero-filling to the full length brings back the zeros left out: "4:010002" gives four bytes,
    // of which the loop sets the first three.
    line.bytes.assign ((size_t) length, 0);

    for (int i = 0; i < hex.length() / 2; ++i)
        line.bytes[(size_t) i] = (uint8_t) hex.substring (2 * i, 2 * i + 2).getHexValue32();

    // What follows the fourth column is the meaning; it may be empty, and runs of spaces in it
    // come back as one.
    tokens.removeRange (0, 4);
    line.meaning = tokens.joinIntoString (" ");
    return true;
}
