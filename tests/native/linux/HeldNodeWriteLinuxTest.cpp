#include "support/native/linux/SocketNodeSourceLinux.h"
#include "support/UpdaterFixture.h"
#include "HidUtil/native/linux/HidPlatformLinux.h"

// The updater on the Linux backend, whose node holds a write for seconds as
// the kernel may hold a USB write: a removal meanwhile is handled, and the
// window answers, well before the write comes back.
namespace
{
    constexpr int heldMs = 3000;

    class HeldNodeWrite : public UpdaterFixture
    {
    protected:
        HeldNodeWrite()
        {
            auto source = std::make_unique<SocketNodeSource>();
            node = source->addMixer ("kvx-stand-in-node-held");
            backend = std::make_unique<LinuxHidPlatform> (std::move (source));
            HidPlatform::setCurrent (backend.get());
        }

        ~HeldNodeWrite() override
        {
            // Waits for the held write, which goes through the platform.
            component.reset();
            HidPlatform::setCurrent (nullptr);
            backend.reset();
        }

        std::shared_ptr<SocketNodeSource::Node> node;
        std::unique_ptr<LinuxHidPlatform> backend;
    };
} // namespace

TEST_F (HeldNodeWrite, ARemovalIsHandledAndTheWindowAnswersWhileTheKernelHoldsTheWrite)
{
    ASSERT_NE (node, nullptr);
    writePackage (UpdPackage::build (105, { testpkg::block (300, true, 1) }));

    // The protocol's own limits: only the write's limit ends the start.
    auto& c = create (TransferTimeouts {});
    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);

    node->writeBlockMs = heldMs;
    click (c.okButton);
    ASSERT_TRUE (pumpUntil ([&] { return node->writesInProgress > 0; }, 2000));
    const auto heldSince = juce::Time::getMillisecondCounter();
    auto held = [&] { return node->writesInProgress > 0; };

    // The mixer goes: its node ends, which the backend's reader notices.
    node->hangUp();
    bool answered = false;
    juce::MessageManager::callAsync (
        [&]
        {
            c.repaint();
            answered = true;
        });

    ASSERT_TRUE (pumpUntil ([&] { return c.hidCtrl->attachState == 0 && answered; }, 2000));
    EXPECT_TRUE (held()) << "the removal waited for the write";
    EXPECT_LT (juce::Time::getMillisecondCounter() - heldSince, (juce::uint32) heldMs);

    // The write's limit passes first: the error screen shows while the
    // kernel still holds the write.
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_ERROR; }, 2000));
    EXPECT_TRUE (held());
    EXPECT_TRUE (c.cancelButton->isVisible());
    EXPECT_FALSE (c.okButton->isVisible());
}
