#pragma once

#include "support/Packages.h"
#include "simulation/MixerProtocol.h"
#include "update/UpdPackage.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

// What a transfer test checks on the mixer's side, whichever way the transfer
// ran: through its host alone (TransferHost.h) or from the window on the
// simulated mixer (TransferFixture.h). Both keep the checking protocol model;
// the block checks are also used on their own by the terminal's tests.
namespace blockchecks
{
    /** A written block arrived whole and byte for byte; a block not to be
        written did not arrive at all. */
    inline void expectDelivered (const MixerProtocol& p, int number, const UpdPackage::BlockSpec& spec)
    {
        const auto& received = p.getBlockData (number);

        if (! spec.write)
        {
            EXPECT_TRUE (received.empty()) << "block " << number;
            return;
        }

        EXPECT_TRUE (p.isBlockComplete (number)) << "block " << number;
        ASSERT_EQ (received.size(), spec.data.getSize()) << "block " << number;
        EXPECT_TRUE (std::equal (received.begin(), received.end(), static_cast<const uint8_t*> (spec.data.getData())))
            << "block " << number;
    }

    /** Each of the package's blocks as expectDelivered checks it. */
    inline void expectEveryBlockDelivered (const MixerProtocol& p, const std::vector<UpdPackage::BlockSpec>& specs)
    {
        for (int i = 0; i < (int) specs.size(); ++i)
            expectDelivered (p, i + 1, specs[(size_t) i]);
    }

    /** Every byte the mixer received of a block is the announced block's own
        (all of it or its start, when the transfer stopped), and the mixer saw
        no block whose CRC differs from its announcement. */
    inline void expectOnlyAnnouncedBytesReceived (const MixerProtocol& p,
                                                  const std::vector<UpdPackage::BlockSpec>& specs)
    {
        EXPECT_FALSE (p.hasViolation (MixerProtocol::Violation::crcMismatch));

        for (int i = 0; i < (int) specs.size(); ++i)
        {
            const auto& received = p.getBlockData (i + 1);
            const auto& announced = specs[(size_t) i].data;
            ASSERT_LE (received.size(), announced.getSize()) << "block " << i + 1;
            EXPECT_TRUE (
                std::equal (received.begin(), received.end(), static_cast<const uint8_t*> (announced.getData())))
                << "block " << i + 1;
        }
    }
} // namespace blockchecks

/** The blocks a transfer test announces and what the mixer made of them, for
    either way of running the transfer; each fixture says where its mixer's
    protocol model is. */
class TransferRig
{
public:
    virtual ~TransferRig() = default;

protected:
    /** Three written blocks: 3, 1 and 2 chunks. */
    static std::vector<UpdPackage::BlockSpec> smallBlocks()
    {
        return { testpkg::block (130, true, 1), testpkg::block (10, true, 2), testpkg::block (70, true, 3) };
    }

    /** Reports of the given command the mixer received (for one block, or all). */
    int reportsOf (uint8_t code, int block = -1) const
    {
        int count = 0;
        inspectMixer (
            [&] (const MixerProtocol& p)
            {
                count = (int) std::count_if (p.getReports().begin(),
                                             p.getReports().end(),
                                             [&] (const std::vector<uint8_t>& r) {
                                                 return ! r.empty() && r[0] == code
                                                        && (block < 0 || (r.size() > 1 && r[1] == block));
                                             });
            });
        return count;
    }

    int finishReports() const
    {
        int count = 0;
        inspectMixer ([&] (const MixerProtocol& p) { count = p.getFinishReports(); });
        return count;
    }

    /** The mixer saw no fault of the protocol and got every block as
        blockchecks::expectDelivered checks it. */
    void expectEveryBlockDelivered() const
    {
        ASSERT_FALSE (specs.empty());
        inspectMixer (
            [this] (const MixerProtocol& p)
            {
                EXPECT_TRUE (p.getViolations().empty());
                blockchecks::expectEveryBlockDelivered (p, specs);
            });
    }

    void expectOnlyAnnouncedBytesReceived() const
    {
        inspectMixer ([this] (const MixerProtocol& p) { blockchecks::expectOnlyAnnouncedBytesReceived (p, specs); });
    }

    /** Calls fn with the mixer's protocol model, under the mixer's lock. */
    virtual void inspectMixer (const std::function<void (const MixerProtocol&)>& fn) const = 0;

    std::vector<UpdPackage::BlockSpec> specs;
};
