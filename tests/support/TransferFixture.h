#pragma once

#include "support/TransferRig.h"
#include "support/UpdaterFixture.h"

/** The updater on the ready screen with a package and the simulated mixer,
    and what the mixer received. */
class TransferRun : public UpdaterFixture, protected TransferRig
{
protected:
    /** Package in place, mixer plugged in, component on the ready screen. */
    MainComponent& ready (const std::vector<UpdPackage::BlockSpec>& blocks,
                          MixerProtocol::Config config = {},
                          TransferTimeouts timeouts = shortTimeouts(),
                          int version = 105)
    {
        specs = blocks;
        writePackage (UpdPackage::build (version, blocks));
        addMixer (std::move (config)).plug();
        pump();
        auto& c = create (timeouts);
        click (c.okButton);
        EXPECT_EQ (sequence(), SEQ_READY);
        return c;
    }

    void start() { click (component->okButton); }

    template <typename Fn>
    auto mixerState (Fn&& fn)
    {
        return mixer->inspect (std::forward<Fn> (fn));
    }

    void inspectMixer (const std::function<void (const MixerProtocol&)>& fn) const override { mixer->inspect (fn); }
};
