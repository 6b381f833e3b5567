/*
 * Drives a MainComponent without a window through its OK button and the message loop. toReady
 * waits for an attach state other than 0 and clicks through to SEQ_READY; update clicks again and
 * pumps until the worker has ended, so toReady has to succeed first. The time returned comes from
 * a listener on the progress bar, because the pump may end later than the bar does.
 */
#include "ComponentRun.h"
#include "Bench.h"
#include "HidUtil/HidCtrl.h"
#include "ui/ZuvezButton.h"

namespace bench
{
    namespace
    {
        /** Notes the moment the progress bar goes away: the end state is shown. */
        struct EndWatcher final : public juce::ComponentListener
        {
            void componentVisibilityChanged (juce::Component& c) override
            {
                // 0.0 stands for not seen yet, so a later hiding does not move the time.
                if (! c.isVisible() && end == 0.0)
                    end = now();
            }

            double end = 0.0;
        };
    } // namespace

    ComponentRun::ComponentRun (TransferTimeouts timeouts)
        : component (std::make_unique<MainComponent> (timeouts))
    {
        component->onQuit = [] {};
        component->setSize (426, 176);
    }

    bool ComponentRun::toReady()
    {
        if (! pumpUntil ([&] { return component->hidCtrl->attachState != 0; }, 5.0))
            return false;

        component->okButton->triggerClick();
        return pumpUntil ([&] { return component->getSequence() == SEQ_READY; }, 5.0);
    }

    double ComponentRun::update (const std::function<void()>& atStart)
    {
        EndWatcher watcher;
        component->progressBar->addComponentListener (&watcher);

        if (atStart != nullptr)
            atStart();

        const auto start = now();
        component->okButton->triggerClick();

        pumpUntil (
            [&]
            {
                return ! component->isThreadRunning()
                       && (component->getSequence() == SEQ_COMPLETE || component->getSequence() == SEQ_ERROR);
            },
            600.0);

        // Without a hiding, as after the 600 s limit, the present time stands in.
        const auto seconds = (watcher.end > 0.0 ? watcher.end : now()) - start;
        component->progressBar->removeComponentListener (&watcher);
        return seconds;
    }
} // namespace bench
