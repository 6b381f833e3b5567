#pragma once

#include "simulation/SimulatedHidPlatform.h"
#include "update/TransferTrace.h"

//==============================================================================
/** A mixer that answers as a recorded trace says: each report the tool writes
    must be the next one the trace shows going to the mixer, and is answered
    with the reports the trace shows coming back after it. A wait that the
    trace shows ending without a reply gets none, and one that ended because
    the mixer went away unplugs it.
*/
class TraceReplayMixer final : private SimulatedHidPlatform::DeviceModel
{
public:
    /** The lines of a trace, as TransferTrace writes them. */
    TraceReplayMixer (SimulatedHidPlatform& platform, const juce::StringArray& traceLines);
    ~TraceReplayMixer() override;

    /** Message thread. Plugs the mixer in with the given release number. */
    int plug (int32_t releaseNumber = 0x0105);

    /** The reports the tool wrote that differ from the trace's, by their
        position among the written reports, and those it wrote past its end. */
    std::vector<int> getMismatches() const;
    int getReportsWritten() const;
    /** Reports the trace shows going to the mixer. */
    int getReportsInTrace() const;

private:
    struct Step
    {
        std::vector<uint8_t> report;
        std::vector<std::vector<uint8_t>> replies;
        bool removal = false;
    };

    void outputReport (int deviceId, const uint8_t* data, long length) override;

    SimulatedHidPlatform& platform;
    juce::WeakReference<SimulatedHidPlatform> platformRef;
    std::vector<Step> steps;

    juce::CriticalSection lock;
    int deviceId = 0;
    int written = 0;
    std::vector<int> mismatches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TraceReplayMixer)
};
