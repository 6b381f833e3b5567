#include "support/HidTestSupport.h"
#include "support/native/linux/SocketNodeSourceLinux.h"
#include "support/UpdaterFixture.h"
#include "FlashCommand.h"
#include "MixerList.h"
#include <sys/stat.h>
#include <sstream>
#include "HidUtil/HidCtrl.h"
#include "HidUtil/native/linux/HidPlatformLinux.h"
#include <cerrno>
#include <thread>

// The Linux backend with stand-in nodes: its reader threads, size handling,
// write path and removal logic run as they do on a hidraw node.
namespace
{
    // One mixer, the backend and the device logic without a window. The test acts as the mixer
    // through the node and sees what the logic passes on in owner.
    struct NodeRig
    {
        NodeRig()
        {
            // The node is fetched before the source moves into the platform, as the source can no
            // longer be reached from here afterwards.
            auto source = std::make_unique<SocketNodeSource>();
            mixer = source->addMixer ("kvx-stand-in-node-0");
            platform = std::make_unique<LinuxHidPlatform> (std::move (source));
            HidPlatform::setCurrent (platform.get());
        }

        ~NodeRig()
        {
            // The logic still needs the platform to let its device go, so it is finalized first.
            // The current pointer is cleared before the platform is destroyed, so that it never
            // points to a dead object.
            ctrl.finalize();
            HidPlatform::setCurrent (nullptr);
            platform.reset();
        }

        // A successful initialize is not enough: attachState must also be non-zero, which shows
        // that the device was taken.
        bool attach() { return mixer != nullptr && ctrl.initialize (&owner, 1) && ctrl.attachState != 0; }

        /** As the transfer thread does it. */
        bool writeFromAnotherThread (uint8_t first)
        {
            // The first byte tells the reports of a test apart. The mark in the last byte shows
            // that the report arrived to its end.
            uint8_t report[64] {};
            report[0] = first;
            report[63] = 0x5A;
            bool written = false;
            std::thread transfer ([&] { written = ctrl.setData (report, sizeof (report)); });
            // The thread uses locals by reference, so it has to end before they do; only then is
            // the result read.
            transfer.join();
            return written;
        }

        // Goes through the events in the order they came. Input, removal, input gives true, while
        // input, removal gives false.
        bool inputAfterRemoval() const
        {
            bool removed = false;

            for (auto& event : owner.events)
            {
                if (event == "input" && removed)
                    return true;

                removed |= event == "removal";
            }

            return false;
        }

        std::shared_ptr<SocketNodeSource::Node> mixer;
        std::unique_ptr<LinuxHidPlatform> platform;
        RecordingHandler owner;
        HidCtrl ctrl;
    };

    // The bytes depend on position and size, so data left over from a report of another size is
    // noticed. Size 64 starts with 0xE0, 0xE7, and size 65 starts with 0xE1. Values above 255 keep
    // their low eight bits.
    std::vector<uint8_t> patterned (size_t size)
    {
        std::vector<uint8_t> report (size);

        for (size_t i = 0; i < size; ++i)
            report[i] = (uint8_t) (0xA0 + i * 7 + size);

        return report;
    }
} // namespace

TEST (LinuxHidNode, EveryReportSizeReachesTheLogicWithItsLengthAndNothingBeyondItsBytes)
{
    NodeRig rig;
    ASSERT_TRUE (rig.attach());

    // An empty report is none; more than a report is cut to one, never read past.
    for (const size_t size :
         { (size_t) 1, (size_t) 64, (size_t) 0, (size_t) 63, (size_t) 65, (size_t) 4096, (size_t) 5000, (size_t) 2 })
    {
        SCOPED_TRACE (size);
        const auto report = patterned (size);
        // The count is taken before sending, so that each size is judged by its own input alone.
        const auto before = rig.owner.inputs;
        ASSERT_TRUE (rig.mixer->sendReport (report.data(), size));

        // There is no event to wait for here, so a fixed time is given in which a wrong input
        // could still show up.
        if (size == 0)
        {
            pumpMessages (200);
            EXPECT_EQ (rig.owner.inputs, before);
            continue;
        }

        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.inputs > before; }));
        // Leaves time for a second input: 65 bytes must arrive as one report of 64, not as 64 and
        // then 1.
        pumpMessages (20);
        EXPECT_EQ (rig.owner.inputs, before + 1);

        // Sizes up to 64 keep their length, 63 stays 63, and 5000 becomes 64. The last size, 2,
        // follows the longest one and shows that an earlier length does not stay behind.
        const auto kept = juce::jmin (size, (size_t) 64);
        EXPECT_EQ (rig.ctrl.reportLength, kept);
        EXPECT_EQ (std::vector<uint8_t> (rig.ctrl.report, rig.ctrl.report + kept),
                   std::vector<uint8_t> (report.begin(), report.begin() + (long) kept));
    }

    // None of the sizes, not even the empty report, may be taken for the end of the device.
    EXPECT_EQ (rig.owner.removals, 0);
    EXPECT_NE (rig.ctrl.attachState, 0);
}

TEST (LinuxHidNode, AReadErrorOrTheNodesEndLetsTheDeviceGoWithOneRemovalAndNoInputAfterIt)
{
    enum class Fault
    {
        readError,
        endOfNode
    };

    for (const auto fault : { Fault::readError, Fault::endOfNode })
    {
        SCOPED_TRACE (fault == Fault::readError ? "read error" : "end of the node");
        NodeRig rig;
        ASSERT_TRUE (rig.attach());

        const auto report = patterned (64);

        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE (rig.mixer->sendReport (report.data(), report.size()));

        // All three are taken in before the fault is set, so that only the fourth report is left
        // open.
        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.inputs == 3; }));

        if (fault == Fault::readError)
        {
            // Reads have to fail before the next report is sent, or that report could still be
            // delivered.
            rig.mixer->failReads = true;
            rig.mixer->sendReport (report.data(), report.size()); // never read now
        }
        else
        {
            rig.mixer->sendReport (report.data(), report.size()); // may come before the end or go with it
            rig.mixer->hangUp();
        }

        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.removals > 0; }));
        // Pumps on after the first removal, so that a second one or a late input would be seen.
        pumpMessages (200);

        EXPECT_EQ (rig.owner.removals, 1);
        EXPECT_FALSE (rig.inputAfterRemoval());
        // Three inputs are certain; the fourth report may have come through before the node ended.
        EXPECT_LE (rig.owner.inputs, 4);
        EXPECT_EQ (rig.ctrl.attachState, 0);
        EXPECT_FALSE (rig.writeFromAnotherThread (0xF0));
    }
}

TEST (LinuxHidNode, AWriteThatFailsOrWritesPartOfTheReportIsReportedAsFailed)
{
    struct Case
    {
        const char* name;
        // A positive number claims that only so many bytes went out, so 10 of the 65 count as a
        // failure although no error is given.
        long outcome; // bytes written, or the negated error number
        // Only ENODEV means that the device has gone. After the other failures it stays attached
        // and the next write must work.
        bool deviceGone;
    };

    const Case cases[] = {
        { "short write", 10, false },
        { "EAGAIN", -EAGAIN, false },
        { "EPIPE", -EPIPE, false },
        { "ENODEV", -ENODEV, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NodeRig rig;
        ASSERT_TRUE (rig.attach());

        // A report goes out whole: the report id 0 in front, then its 64 bytes.
        ASSERT_TRUE (rig.writeFromAnotherThread (0xF0));
        // Larger than the 65 bytes expected, so a report that is too long would show in the
        // returned length.
        uint8_t received[128] {};
        ASSERT_EQ (rig.mixer->receiveReport (received, sizeof (received)), 65);
        EXPECT_EQ (received[0], 0);
        // The report id shifts the data by one: report[0] arrives in received[1] and report[63] in
        // received[64].
        EXPECT_EQ (received[1], 0xF0);
        EXPECT_EQ (received[64], 0x5A);

        // Applies to the next write only, which is why the later write of 0xF2 can succeed again.
        rig.mixer->nextWrite = c.outcome;
        EXPECT_FALSE (rig.writeFromAnotherThread (0xF1));

        // Removes what the failed write may have left in the node, as it would otherwise be read
        // in place of the 0xF2 report below.
        while (rig.mixer->receiveReport (received, sizeof (received)) >= 0)
        {
        }

        if (c.deviceGone)
        {
            // The failed write reports its result at once, but the removal arrives with the
            // messages and has to be waited for.
            ASSERT_TRUE (pumpUntil ([&] { return rig.owner.removals > 0; }));
            pumpMessages (100);
            EXPECT_EQ (rig.owner.removals, 1);
            EXPECT_EQ (rig.ctrl.attachState, 0);
            EXPECT_FALSE (rig.writeFromAnotherThread (0xF2));
        }
        else
        {
            // Gives a wrong removal time to arrive before its absence is checked.
            pumpMessages (100);
            EXPECT_EQ (rig.owner.removals, 0);
            EXPECT_NE (rig.ctrl.attachState, 0);
            EXPECT_TRUE (rig.writeFromAnotherThread (0xF2));
            EXPECT_EQ (rig.mixer->receiveReport (received, sizeof (received)), 65);
            EXPECT_EQ (received[1], 0xF2);
        }
    }
}

TEST (LinuxHidNode, ANodeThatTakesNoMoreRefusesTheWriteUntilTheMixerReads)
{
    NodeRig rig;
    ASSERT_TRUE (rig.attach());

    // Nobody reads on the mixer's side: the socket fills and refuses (EAGAIN).
    int written = 0;

    // The limit ends the loop should the node never refuse. The refused write is not counted, so
    // written holds just the accepted ones. The temporary array lives until the call has returned.
    while (written < 100000 && rig.ctrl.setData (std::array<uint8_t, 64> { 0xF1 }.data(), 64))
        ++written;

    ASSERT_LT (written, 100000);
    // Another attempt is refused too, and a full node must not be taken for one that has gone.
    EXPECT_FALSE (rig.writeFromAnotherThread (0xF1));
    EXPECT_NE (rig.ctrl.attachState, 0);

    uint8_t received[128] {};
    int drained = 0;

    // Stops at the first result that is not a whole report, so a partial one would leave drained
    // below written.
    while (rig.mixer->receiveReport (received, sizeof (received)) == 65)
        ++drained;

    EXPECT_EQ (drained, written); // every accepted report whole, no refused one
    EXPECT_TRUE (rig.writeFromAnotherThread (0xF2));
    pumpMessages (50);
    EXPECT_EQ (rig.owner.removals, 0);
}

TEST (LinuxHidNode, ADeviceThatWentDeliversNoInputEvenWhileStillScheduled)
{
    // Straight on the backend, without the device logic's removal callback
    // that would unschedule it: the node keeps delivering after the write
    // found the device gone, but nothing of it may reach the logic.
    NodeRig rig;
    auto& platform = *rig.platform;
    // The backend is driven in the order it needs: build the list, take the device, register the
    // callback, then schedule it.
    platform.buildDeviceList();
    auto device = platform.getFirstDevice();
    ASSERT_NE (device, nullptr);

    // The callback is a plain function pointer, so its lambda cannot capture and needs a static
    // counter. It is reset because a repeated run of the test would find the old value.
    static int inputs = 0;
    inputs = 0;
    uint8_t buffer[64] {};
    platform.registerInputReportCallback (
        device, buffer, sizeof (buffer), [] (void*, int, void*, int, uint32_t, uint8_t*, long) { ++inputs; }, nullptr);
    platform.scheduleDevice (device);

    const auto report = patterned (64);
    ASSERT_TRUE (rig.mixer->sendReport (report.data(), report.size()));
    // Shows that input does arrive before the device goes, without which the check for no further
    // input would prove nothing.
    ASSERT_TRUE (pumpUntil ([&] { return inputs == 1; }));

    rig.mixer->nextWrite = -ENODEV;
    // setReport returns 0 on success, so any other value is the failure expected here.
    EXPECT_NE (platform.setReport (device, HidPlatform::outputReportType, 0, report.data(), 64), 0);
    pumpMessages (50); // the device is let go here

    // The mixer's side can still send, so an input count that stays at 1 is the backend's doing
    // and not that of a dead node.
    ASSERT_TRUE (rig.mixer->sendReport (report.data(), report.size()));
    pumpMessages (200);
    EXPECT_EQ (inputs, 1);
    EXPECT_NE (platform.setReport (device, HidPlatform::outputReportType, 0, report.data(), 64), 0);

    platform.unscheduleDevice (device);
    // The buffer is a local of this test, so the backend is told to forget it and the callback
    // before it goes out of scope.
    platform.registerInputReportCallback (device, buffer, sizeof (buffer), nullptr, nullptr);
    platform.releaseDeviceList();
}

TEST (LinuxHidNode, ANodeOfTheMixersIdsWhoseReportsAreNotTheProtocolsIsNeverOpenedNorDenied)
{
    // clang-format off
    // A keyboard interface of the same device: 8 bytes in, 1 out.
    const std::vector<uint8_t> keyboardDescriptor {
        0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02,
        0x05, 0x08, 0x75, 0x01, 0x95, 0x08, 0x91, 0x02, 0xC0,
    };
    const std::vector<uint8_t> mixerDescriptor {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0,
    };
    // clang-format on

    auto source = std::make_unique<SocketNodeSource>();
    // Listed first, so that it would be taken first.
    auto keyboard = source->addMixer ("/dev/kvx-stand-in-hidraw1", 0x0105);
    keyboard->reportDescriptor = keyboardDescriptor;
    auto mixer = source->addMixer ("/dev/kvx-stand-in-hidraw2", 0x0123);
    mixer->reportDescriptor = mixerDescriptor;
    ASSERT_NE (keyboard, nullptr);
    ASSERT_NE (mixer, nullptr);
    LinuxHidPlatform platform (std::move (source));
    HidPlatform::setCurrent (&platform);

    RecordingHandler owner;
    HidUtil util;
    ASSERT_TRUE (util.initialize (&owner, 1));
    ASSERT_TRUE (util.deviceMatching());
    // The second node was taken although the first was listed before it, so the choice rests on
    // the descriptors.
    EXPECT_EQ (util.deviceNode(), mixer->info.path);
    // A node that is passed over must not look like one without permission, or the user would be
    // given advice that does not help.
    EXPECT_EQ (util.deniedNode(), "");

    const auto listed = util.listMixers();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].node, mixer->info.path);
    // The keyboard's node was judged, both on attaching and on listing, without being opened once.
    EXPECT_EQ (keyboard->opens, 0);

    // Must come before the platform is withdrawn, since letting the device go still uses it.
    util.finalize();
    HidPlatform::setCurrent (nullptr);
}

//==============================================================================
// The window on the Linux backend with two mixers: when the node it shows
// ends, it takes the other node, whose arrival it had passed over, and never
// opens the one that ended again.
class TwoMixerNodes : public UpdaterFixture
{
protected:
    TwoMixerNodes()
    {
        auto source = std::make_unique<SocketNodeSource>();
        // The digits of the second argument appear as the version in decimal: 0x0105 is shown as
        // 105 and 0x0123 as 123. The tests tell by it which node is in use.
        first = source->addMixer ("kvx-stand-in-node-1", 0x0105);
        second = source->addMixer ("kvx-stand-in-node-2", 0x0123);
        backend = std::make_unique<LinuxHidPlatform> (std::move (source));
        HidPlatform::setCurrent (backend.get());
    }

    ~TwoMixerNodes() override
    {
        // The window goes first, because closing its device needs the platform.
        component.reset();
        HidPlatform::setCurrent (nullptr);
        backend.reset();
    }

    std::shared_ptr<SocketNodeSource::Node> first, second;
    std::unique_ptr<LinuxHidPlatform> backend;
};

TEST_F (TwoMixerNodes, WhenTheNodeShownEndsTheOtherIsTakenAndTheEndedOneIsNotOpenedAgain)
{
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    writePackage (UpdPackage::build (105, { testpkg::block (100) }));

    auto& c = create();
    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);
    // Confirms that the node listed first is the one shown, so that the change to 123 below proves
    // a switch.
    ASSERT_EQ (c.currentVersion, 105);

    // The node is still listed, but its reads ended: the device has gone.
    const auto opensBefore = first->opens.load();
    first->hangUp();
    ASSERT_TRUE (pumpUntil ([&] { return c.currentVersion == 123; }, 2000));
    // Time for a wrong return to the first node, which would change the version or raise its count
    // of opens.
    pumpMessages (200);
    EXPECT_EQ (sequence(), SEQ_READY);
    EXPECT_EQ (c.currentVersion, 123);
    EXPECT_EQ (first->opens.load(), opensBefore);

    // What is written now reaches the second node.
    uint8_t report[64] { 0xF2 };
    // The array holds the bare report; the id is put in front on the way, so 0xF2 is found in
    // received[1].
    EXPECT_TRUE (c.hidCtrl->setData (report, 64));
    uint8_t received[65] {};
    ASSERT_TRUE (pumpUntil ([&] { return second->receiveReport (received, sizeof (received)) > 0; }, 2000));
    EXPECT_EQ (received[1], 0xF2);
}

TEST_F (TwoMixerNodes, ListShowsBothAndFlashWithoutDeviceRefusesNamingThem)
{
    ASSERT_NE (first, nullptr);
    setenv ("LANGUAGE", "en", 1);
    const auto mixers = MixerList::collect();
    ASSERT_EQ (mixers.size(), 2u);
    EXPECT_EQ (mixers[0].node, "kvx-stand-in-node-1");
    EXPECT_EQ (mixers[1].node, "kvx-stand-in-node-2");

    TempFolder runtime;
    ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
    FlashCommand::Options options;
    options.package = packages / "pkg.upd";
    options.yes = true;
    options.runtimeFolder = runtime.get();
    testpkg::writeTo (options.package, UpdPackage::build (105, { testpkg::block (100) }));

    std::ostringstream out, err;
    FlashCommand::Console console { out, err };
    // No answer can be read and nothing interrupts, so the run has to end by its own decision.
    console.readLine = [] (std::string&) { return false; };
    console.interrupted = [] { return false; };

    // The options name no device while two are listed, so the command refuses instead of picking
    // one, even with yes set.
    EXPECT_EQ (FlashCommand (options, console).run(), FlashCommand::refused);
    // Both names have to be in the error text, so that the user can choose one of them.
    EXPECT_NE (err.str().find ("kvx-stand-in-node-1"), std::string::npos) << err.str();
    EXPECT_NE (err.str().find ("kvx-stand-in-node-2"), std::string::npos) << err.str();

    // Nothing reached either node.
    uint8_t received[65] {};
    // A negative result means that nothing is waiting in the node: the refusal came before any
    // write.
    EXPECT_LT (first->receiveReport (received, sizeof (received)), 0);
    EXPECT_LT (second->receiveReport (received, sizeof (received)), 0);
}
