#pragma once

#include "support/UpdaterFixture.h"

/** The updater on the ready screen with a package and the simulated mixer,
    and what the mixer received. */
class TransferRun : public UpdaterFixture
{
protected:
    /** Three written blocks: 3, 1 and 2 chunks. */
    static std::vector<UpdPackage::BlockSpec> smallBlocks()
    {
        return { testpkg::block (130, true, 1), testpkg::block (10, true, 2), testpkg::block (70, true, 3) };
    }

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

    int finishReports()
    {
        return mixerState ([] (const MixerProtocol& p) { return p.getFinishReports(); });
    }

    /** Reports of the given command the mixer received (for one block, or all). */
    int reportsOf (uint8_t code, int block = -1)
    {
        return mixerState (
            [&] (const MixerProtocol& p)
            {
                return (int) std::count_if (p.getReports().begin(),
                                            p.getReports().end(),
                                            [&] (const std::vector<uint8_t>& r) {
                                                return ! r.empty() && r[0] == code
                                                       && (block < 0 || (r.size() > 1 && r[1] == block));
                                            });
            });
    }

    /** Every byte the mixer received of a block is the announced block's own,
        and the mixer saw no block whose CRC differs from its announcement. */
    void expectOnlyAnnouncedBytesReceived()
    {
        mixerState (
            [&] (const MixerProtocol& p)
            {
                EXPECT_FALSE (p.hasViolation (MixerProtocol::Violation::crcMismatch));

                for (int i = 0; i < (int) specs.size(); ++i)
                {
                    const auto& received = p.getBlockData (i + 1);
                    const auto& announced = specs[(size_t) i].data;
                    ASSERT_LE (received.size(), announced.getSize()) << "block " << i + 1;
                    EXPECT_TRUE (std::equal (
                        received.begin(), received.end(), static_cast<const uint8_t*> (announced.getData())))
                        << "block " << i + 1;
                }
            });
    }

    std::vector<UpdPackage::BlockSpec> specs;
};
