#include "HidUtil/platform/HidReportReader.h"

namespace
{
    // The system hands over whole reports; 4096 bytes is the largest HID report.
    constexpr size_t maxInputReport = 4096 + 1;

    // How long a read waits for a report before the reader looks for a stop
    // request; this only bounds how long unscheduleDevice waits, never the
    // delivery of a report.
    constexpr int readerWakeMs = 50;
    constexpr int readerStopMs = 1000;

    // A full queue means the message thread is busy; the system keeps
    // further reports meanwhile.
    constexpr int queueFullWaitMs = 2;
} // namespace

HidReportReader::HidReportReader (std::unique_ptr<HidReportSource> readNode,
                                  uintptr_t readerTag,
                                  WakeUp wakeUp,
                                  void* context)
    : juce::Thread ("HidReader")
    , tag (readerTag)
    , node (std::move (readNode))
    , wakeUpFunction (wakeUp)
    , wakeUpContext (context)
    , data (maxInputReport)
{
    if (wakeUpFunction != nullptr)
        queue.setWakeUp (
            [] (void* self) noexcept
            {
                auto& reader = *static_cast<HidReportReader*> (self);
                reader.wakeUpFunction (reader.wakeUpContext, reader.tag);
            },
            this);

    startThread();
}

HidReportReader::~HidReportReader()
{
    // Before the node closes. A read gives up every readerWakeMs, so the
    // limit is never reached.
    stopThread (readerStopMs);
}

void HidReportReader::run()
{
    while (! threadShouldExit())
    {
        const auto n = node->read (data.data(), data.size(), readerWakeMs);

        if (n < 0)
        {
            queue.markEnded();
            return;
        }

        if (n == 0)
            continue;

        while (! queue.push (data.data(), n))
        {
            if (threadShouldExit())
                return;

            wait (queueFullWaitMs);
        }
    }
}
