#pragma once

#include "HidUtil/platform/HidInputQueue.h"
#include "HidUtil/platform/HidReportSource.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

//==============================================================================
/** Reads one device's input reports on its own handle and queues them for
    the message thread, in order, without allocating. A failed read (the end
    of the node's data too) ends it and marks the queue ended, which the
    backend takes as the device's loss.

    The tag names this reader to the message thread, so that a wake-up that
    arrives after it went finds nothing to do.
*/
class HidReportReader final : private juce::Thread
{
public:
    /** Where the message loop watches no descriptor: called on the reader
        thread, without allocating, when reports begin to wait or the reads
        ended. */
    using WakeUp = void (*) (void* context, uintptr_t tag) noexcept;

    HidReportReader (std::unique_ptr<HidReportSource> node,
                     uintptr_t readerTag,
                     WakeUp wakeUp = nullptr,
                     void* wakeUpContext = nullptr);
    ~HidReportReader() override;

    const uintptr_t tag;
    HidInputQueue queue;

private:
    void run() override;

    const std::unique_ptr<HidReportSource> node;
    const WakeUp wakeUpFunction;
    void* const wakeUpContext;
    std::vector<uint8_t> data;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidReportReader)
};
