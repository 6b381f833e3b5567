#pragma once

#include "update/MainComponent.h"
#include "update/TransferTimeouts.h"
#include <functional>
#include <memory>

namespace bench
{
    /** The tool's component alone, without a window (a benchmark process has
        no application object, which the window system needs for one), on
        whatever HID platform is current: taken to the ready screen, then
        through a whole update. */
    class ComponentRun final
    {
    public:
        explicit ComponentRun (TransferTimeouts timeouts);

        /** Waits for the mixer, then OK; false when the ready screen does not come. */
        bool toReady();

        /** Start, and the message loop until the worker has ended. atStart runs
            just before the click, after everything the run sets up. Returns
            the seconds from Start to the progress bar's end. */
        double update (const std::function<void()>& atStart = {});

        bool complete() const { return component->getSequence() == SEQ_COMPLETE; }

        std::unique_ptr<MainComponent> component;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentRun)
    };
} // namespace bench
