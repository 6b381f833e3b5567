/*
 * Turns trace lines into a list of steps, one per report sent to the mixer, and plays them back by
 * position as reports are written. The steps are filled in the constructor only, so they are read
 * without the lock, which guards the device id, the write count and the mismatches.
 */
#include "simulation/TraceReplayMixer.h"
#include "ProductFacts.h"
#include "HidUtil/HidUtil.h"

TraceReplayMixer::TraceReplayMixer (SimulatedHidPlatform& platformToUse, const juce::StringArray& traceLines)
    : platform (platformToUse)
    , platformRef (&platformToUse)
{
    for (auto& text : traceLines)
    {
        TransferTrace::Line line;

        if (! TransferTrace::parseLine (text, line))
            continue;

        // A sent report opens a step and later lines add to the newest one, so sent, received,
        // received, sent gives two steps with two replies and none. Replies or removals before the
        // first sent report have no step and are skipped.
        if (line.direction == '>')
            steps.push_back ({ line.bytes, {}, false });
        else if (! steps.empty() && line.direction == '<')
            steps.back().replies.push_back (line.bytes);
        else if (! steps.empty() && line.direction == '!' && line.meaning.startsWith ("mixer removed"))
            steps.back().removal = true;
    }
}

TraceReplayMixer::~TraceReplayMixer()
{
    if (deviceId != 0)
        platform.attachModel (deviceId, nullptr);
}

int TraceReplayMixer::plug (int32_t releaseNumber)
{
    SimulatedHidPlatform::DeviceSpec spec;
    spec.vendorId = HidVendorId;
    spec.productId = ProductFacts::usbProductId;
    spec.releaseNumber = releaseNumber;
    spec.location = 0x01000000;

    const auto id = platform.plug (spec);
    platform.attachModel (id, this);

    const juce::ScopedLock sl (lock);
    deviceId = id;
    return id;
}

void TraceReplayMixer::outputReport (int id, const uint8_t* data, long length)
{
    const Step* step = nullptr;

    {
        const juce::ScopedLock sl (lock);
        const auto index = written++;

        // With 3 steps, the fourth report has index 3: it is counted, noted as a mismatch and left
        // unanswered.
        if (index >= (int) steps.size())
        {
            mismatches.push_back (index);
            return;
        }

        step = &steps[(size_t) index];

        // The length is compared first so that std::equal cannot read beyond the expected report.
        // A report that differs still gets its step's replies, so the replay keeps going.
        if (length != (long) step->report.size() || ! std::equal (data, data + length, step->report.begin()))
            mismatches.push_back (index);
    }

    for (auto& reply : step->replies)
        platform.injectInput (id, reply.data(), reply.size());

    if (step->removal)
        juce::MessageManager::callAsync (
            [weak = platformRef, id]
            {
                if (auto* p = weak.get())
                    p->unplug (id);
            });
}

std::vector<int> TraceReplayMixer::getMismatches() const
{
    const juce::ScopedLock sl (lock);
    return mismatches;
}

int TraceReplayMixer::getReportsWritten() const
{
    const juce::ScopedLock sl (lock);
    return written;
}

int TraceReplayMixer::getReportsInTrace() const { return (int) steps.size(); }
