#include "support/HidTestSupport.h"
#include "support/native/windows/StandInHidNodesWindows.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/native/windows/HidPlatformWindows.h"
#include <windows.h>
#include <thread>

// The Windows backend with stand-in devices: its reader threads, report
// lengths, write path, removal and denial logic run as they do over hid.dll.
namespace
{
    // A platform with three nodes, made current for the life of the rig, and a controller that is
    // not yet initialized, so that a test can still change the devices before attach().
    struct DeviceRig
    {
        // The default of 65 is the report id byte and 64 bytes of payload; another length turns
        // the mixer's node into one that must be passed over.
        explicit DeviceRig (size_t outputReportLength = 65)
        {
            auto source = std::make_unique<StandInHidNodes>();
            nodes = source.get();
            keyboard = source->add ("\\\\?\\hid#vid_046d&pid_c31c&mi_00#keyboard", 0x0110, 0xC31C, 0x046D);
            sibling = source->add ("\\\\?\\hid#sibling", 0x0105, 0x0001); // the maker's, another product
            mixer = source->add ("\\\\?\\hid#mixer-0", 0x0123, -1, -1, outputReportLength);
            platform = std::make_unique<WindowsHidPlatform> (std::move (source));
            HidPlatform::setCurrent (platform.get());
        }

        // The order matters: the controller lets go of the device while its platform is still
        // current, and the platform is freed only when nothing points to it. A test may have
        // finalized the controller already, so finalize() has to bear a second call.
        ~DeviceRig()
        {
            ctrl.finalize();
            HidPlatform::setCurrent (nullptr);
            platform.reset();
        }

        // initialize() also succeeds when no mixer could be taken, so its result alone does not
        // tell; attachState does.
        bool attach() { return ctrl.initialize (&owner, 1) && ctrl.attachState != 0; }

        /** As the transfer thread does it. */
        bool writeFromAnotherThread (uint8_t first)
        {
            // The payload is marked at both ends and has no report id. A report that is shifted or
            // cut on its way then shows at once in the bytes the device received.
            uint8_t report[64] {};
            report[0] = first;
            report[63] = 0x5A;
            bool written = false;
            std::thread transfer ([&] { written = ctrl.setData (report, sizeof (report)); });
            // The calling thread, which otherwise pumps the messages, is blocked here until the
            // write returns. A write that needed the message loop to finish would hang. The join
            // also makes reading the result free of a race.
            transfer.join();
            return written;
        }

        // Looks at the order of the recorded events, which the counters cannot tell: input,
        // removal, input gives true, while input, input, removal gives false.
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

        void expectOthersNeverOpened() const
        {
            // The keyboard's path already names another vendor, so not even its attributes may be
            // read. The sibling's path tells no ids, so it is only required that it was not
            // opened.
            EXPECT_EQ (keyboard->opens, 0);
            EXPECT_EQ (sibling->opens, 0);
            EXPECT_EQ (keyboard->attributeReads, 0);
        }

        // Not owned: the source belongs to the platform, so this pointer is good only until the
        // platform is reset.
        StandInHidNodes* nodes = nullptr;
        std::shared_ptr<StandInHidNodes::Device> keyboard, sibling, mixer;
        std::unique_ptr<WindowsHidPlatform> platform;
        // Declared before the controller and so destroyed after it, since the controller is given
        // its address.
        RecordingHandler owner;
        HidCtrl ctrl;
    };

    // How programs usually open a HID device.
    constexpr uint32_t readWrite = WindowsHidNodeSource::readAccess | WindowsHidNodeSource::writeAccess
                                   | WindowsHidNodeSource::shareRead | WindowsHidNodeSource::shareWrite;

    // Fills a report with bytes that depend on its size, so that bytes left from a report of
    // another size are noticed. With the default seed, 64 bytes start 0xE0, 0xE7 (0xA0 + 64, then
    // 7 more) and 65 bytes start 0xE1. As 7 is odd, no value comes twice within 256 bytes.
    std::vector<uint8_t> patterned (size_t size, uint8_t seed = 0xA0)
    {
        std::vector<uint8_t> report (size);

        for (size_t i = 0; i < size; ++i)
            report[i] = (uint8_t) (seed + i * 7 + size);

        return report;
    }
} // namespace

TEST (WindowsHidPlatform, EveryReportSizeReachesTheLogicWithItsLengthAndNothingBeyondItsBytes)
{
    DeviceRig rig;
    ASSERT_TRUE (rig.attach());
    // The version's hex digits are read as decimal ones: 0x0123 becomes 123.
    EXPECT_EQ (rig.ctrl.deviceVersion(), 123);

    // An empty report is none; more than a report is cut to one, never read past.
    for (const size_t size :
         { (size_t) 1, (size_t) 64, (size_t) 0, (size_t) 63, (size_t) 65, (size_t) 4096, (size_t) 2 })
    {
        SCOPED_TRACE (size);
        const auto report = patterned (size);
        const auto before = rig.owner.inputs;
        rig.mixer->sendReport (report.data(), size);

        if (size == 0)
        {
            // There is no event to wait for, so a wrongly delivered empty report gets 200 ms to
            // show itself.
            pumpMessages (200);
            EXPECT_EQ (rig.owner.inputs, before);
            continue;
        }

        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.inputs > before; }));
        // The wait ends at the first input; the extra 20 ms would let a second delivery of the
        // same report come in and break the exact count.
        pumpMessages (20);
        EXPECT_EQ (rig.owner.inputs, before + 1);

        // A report of 63 bytes keeps its own length, while 65 and 4096 are both cut to 64. The
        // sizes go up and down, so a length left over from the report before would be caught.
        const auto kept = juce::jmin (size, (size_t) 64);
        EXPECT_EQ (rig.ctrl.reportLength, kept);
        EXPECT_EQ (std::vector<uint8_t> (rig.ctrl.report, rig.ctrl.report + kept),
                   std::vector<uint8_t> (report.begin(), report.begin() + (long) kept));
    }

    EXPECT_EQ (rig.owner.removals, 0);
    rig.expectOthersNeverOpened();
}

TEST (WindowsHidPlatform, AnOutputReportGoesOutAtTheProtocolsLengthReportIdFirstAndANodeOfOtherLengthsIsNoMixer)
{
    // The mixer's own 65 (64 and the report id byte); a node of its ids with
    // longer or shorter reports is another collection, never opened.
    for (const size_t outputReportLength : { (size_t) 65, (size_t) 129, (size_t) 33 })
    {
        SCOPED_TRACE (outputReportLength);
        DeviceRig rig (outputReportLength);
        const bool mixer = outputReportLength == 65;
        // With 129 or 33 initialize() may well succeed, but no mixer is held, so attach() is false
        // and the write below has nowhere to go.
        EXPECT_EQ (rig.attach(), mixer);

        EXPECT_EQ (rig.writeFromAnotherThread (0xF0), mixer);
        const auto written = rig.mixer->takeWritten();

        if (! mixer)
        {
            EXPECT_TRUE (written.empty());
            EXPECT_EQ (rig.mixer->opens, 0);
            // A node with the wrong lengths must not be given to the user as a mixer that is
            // refused.
            EXPECT_EQ (rig.platform->getDeniedNode (HidVendorId, ProductFacts::usbProductId), "");
            continue;
        }

        ASSERT_EQ (written.size(), 1u);
        // Index 0 stays 0 as the report id, which moves the payload up by one: byte 0 arrives at
        // index 1 and byte 63 at index 64.
        std::vector<uint8_t> expected (outputReportLength, 0);
        expected[1] = 0xF0;
        expected[64] = 0x5A;
        EXPECT_EQ (written[0], expected);
    }
}

TEST (WindowsHidPlatform, AWriteThatFailsOrWritesPartOfTheReportIsReportedAsFailed)
{
    struct Case
    {
        const char* name;
        // The sign tells the two apart: 10 means that 10 of the 65 bytes were written, a negative
        // value that the write failed with that code.
        long outcome; // bytes written, or the negated error code
        bool deviceGone;
    };

    const Case cases[] = {
        { "short write", 10, false },
        { "ERROR_GEN_FAILURE", -(long) ERROR_GEN_FAILURE, false },
        { "ERROR_TIMEOUT", -(long) ERROR_TIMEOUT, false },
        { "ERROR_INVALID_PARAMETER", -(long) ERROR_INVALID_PARAMETER, false },
        { "ERROR_DEVICE_NOT_CONNECTED", -(long) ERROR_DEVICE_NOT_CONNECTED, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeviceRig rig;
        ASSERT_TRUE (rig.attach());

        // A good write first, so that the failure below can only come from the outcome set for it.
        ASSERT_TRUE (rig.writeFromAnotherThread (0xF0));
        ASSERT_EQ (rig.mixer->takeWritten().size(), 1u);

        // Holds for one write only: in the cases where the device stays, the write of 0xF2 goes
        // through without a reset.
        rig.mixer->nextWrite = c.outcome;
        EXPECT_FALSE (rig.writeFromAnotherThread (0xF1));
        // Throws away whatever the failed write left, so that the checks below see the third write
        // alone.
        rig.mixer->takeWritten();

        if (c.deviceGone)
        {
            // No unplug and no notification was given: the error code of the write alone must lead
            // to the removal.
            ASSERT_TRUE (pumpUntil ([&] { return rig.owner.removals > 0; }));
            pumpMessages (100);
            EXPECT_EQ (rig.owner.removals, 1);
            EXPECT_EQ (rig.ctrl.attachState, 0);
            EXPECT_FALSE (rig.writeFromAnotherThread (0xF2));
            EXPECT_TRUE (rig.mixer->takeWritten().empty());
        }
        else
        {
            // The other failures must not cost the user the mixer: it stays attached and the next
            // write is tried on it as usual.
            pumpMessages (100);
            EXPECT_EQ (rig.owner.removals, 0);
            EXPECT_NE (rig.ctrl.attachState, 0);
            EXPECT_TRUE (rig.writeFromAnotherThread (0xF2));
            const auto written = rig.mixer->takeWritten();
            ASSERT_EQ (written.size(), 1u);
            EXPECT_EQ (written[0][1], 0xF2);
        }
    }
}

TEST (WindowsHidPlatform, AFailedReadOrAnUnplugMidReadLetsTheDeviceGoWithOneRemovalAndNoInputAfterIt)
{
    enum class Fault
    {
        readError,
        unplugged
    };

    for (const auto fault : { Fault::readError, Fault::unplugged })
    {
        SCOPED_TRACE (fault == Fault::readError ? "read error" : "unplugged while a read waits");
        DeviceRig rig;
        ASSERT_TRUE (rig.attach());

        const auto report = patterned (64);

        // Taking in three reports first shows that the reader runs and has emptied the queue, so
        // the fault meets a read that waits.
        for (int i = 0; i < 3; ++i)
            rig.mixer->sendReport (report.data(), report.size());

        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.inputs == 3; }));

        // The reader now waits in a read; no notification follows.
        if (fault == Fault::readError)
            rig.mixer->failReads (ERROR_GEN_FAILURE);
        else
            rig.mixer->unplug();

        rig.mixer->sendReport (report.data(), report.size()); // never read now

        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.removals > 0; }));
        // Time for a second removal, or for the report sent after the fault, to come through if
        // either wrongly could.
        pumpMessages (200);

        EXPECT_EQ (rig.owner.removals, 1);
        EXPECT_FALSE (rig.inputAfterRemoval());
        EXPECT_EQ (rig.owner.inputs, 3);
        EXPECT_EQ (rig.ctrl.attachState, 0);
        EXPECT_FALSE (rig.writeFromAnotherThread (0xF0));
    }
}

TEST (WindowsHidPlatform, AMixerThatIsUnpluggedAndPluggedInAgainIsTakenAgainAndOtherDevicesComingAndGoingChangeNothing)
{
    DeviceRig rig;
    ASSERT_TRUE (rig.attach());

    // Another device comes and goes: the held mixer stays as it is.
    auto mouse = rig.nodes->add ("\\\\?\\hid#vid_045e&pid_0040#mouse", 0x0100, 0x0040, 0x045E);
    rig.nodes->notifyChange();
    pumpMessages (100);
    rig.nodes->remove (mouse);
    rig.nodes->notifyChange();
    pumpMessages (100);
    EXPECT_EQ (rig.owner.removals, 0);
    // matchings counts arrivals told after initialize(); the mixer that was there from the start
    // is not among them, so 0 is right with a mixer held.
    EXPECT_EQ (rig.owner.matchings, 0);
    EXPECT_EQ (mouse->opens, 0);

    // Unplugged: the notification alone, before any read fails, lets it go.
    rig.nodes->remove (rig.mixer);
    rig.nodes->notifyChange();
    ASSERT_TRUE (pumpUntil ([&] { return rig.owner.removals == 1; }));
    EXPECT_EQ (rig.ctrl.attachState, 0);

    // Plugged in again under the same path, with another firmware.
    auto again = rig.nodes->add ("\\\\?\\HID#MIXER-0", 0x0209);
    // The path returns in capitals. Windows paths do not differ by case, so this is the same path,
    // and what is remembered of the removed device must not keep the new one from being taken.
    rig.nodes->notifyChange();
    ASSERT_TRUE (pumpUntil ([&] { return rig.owner.matchings == 1; }));
    EXPECT_NE (rig.ctrl.attachState, 0);
    EXPECT_EQ (rig.ctrl.deviceVersion(), 209);

    EXPECT_TRUE (rig.writeFromAnotherThread (0xF0));
    ASSERT_EQ (again->takeWritten().size(), 1u);
    // The old device object still exists here, so a write to a handle kept from before the
    // unplugging would show up in it.
    EXPECT_TRUE (rig.mixer->takeWritten().empty());

    const auto report = patterned (64, 0x11);
    again->sendReport (report.data(), report.size());
    ASSERT_TRUE (pumpUntil ([&] { return rig.owner.inputs == 1; }));
    EXPECT_EQ (std::vector<uint8_t> (rig.ctrl.report, rig.ctrl.report + 64), report);

    // A notification for a device that is already held changes nothing.
    rig.nodes->notifyChange();
    pumpMessages (100);
    EXPECT_EQ (rig.owner.matchings, 1);
    EXPECT_EQ (rig.owner.removals, 1);
    rig.expectOthersNeverOpened();
}

TEST (WindowsHidPlatform, AMixerAnotherProgramHoldsIsNamedAsDeniedAndTakenOnceItIsLetGo)
{
    for (const auto error : { (uint32_t) ERROR_SHARING_VIOLATION, (uint32_t) ERROR_ACCESS_DENIED })
    {
        SCOPED_TRACE (error);
        DeviceRig rig;
        // The other program's hold lasts as long as this pointer does. It stays null in the access
        // denied case, where openError does the refusing.
        std::shared_ptr<StandInHidNodes::Opening> otherProgram;

        // Another program has it open as programs usually do; or this user
        // may not open it.
        if (error == ERROR_SHARING_VIOLATION)
        {
            uint32_t refused = 0;
            otherProgram = rig.mixer->openElsewhere (readWrite, refused);
            ASSERT_NE (otherProgram, nullptr);
        }
        else
        {
            rig.mixer->openError = error;
        }

        // Initializing succeeds with the mixer refused: the controller goes on without one and
        // waits for it.
        EXPECT_TRUE (rig.ctrl.initialize (&rig.owner, 1));
        EXPECT_EQ (rig.ctrl.attachState, 0);
        EXPECT_EQ (rig.platform->getDeniedNode (HidVendorId, ProductFacts::usbProductId), rig.mixer->info.path);
        // The platform knows of the denial at once, but the controller's own copy is looked at
        // only after messages have been pumped.
        pumpMessages (50);
        EXPECT_EQ (rig.ctrl.deniedNode, juce::String (rig.mixer->info.path));

        // Still held by the other program a while later: tried again, still denied.
        const auto tries = rig.mixer->opens.load();
        ASSERT_TRUE (pumpUntil ([&] { return rig.mixer->opens > tries; }, 5000));
        EXPECT_EQ (rig.ctrl.attachState, 0);
        EXPECT_EQ (rig.owner.matchings, 0);

        // The other program lets go: no notification, only the retry finds it.
        rig.mixer->openError = 0;
        otherProgram.reset();
        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.matchings == 1; }, 5000));
        EXPECT_NE (rig.ctrl.attachState, 0);
        EXPECT_EQ (rig.platform->getDeniedNode (HidVendorId, ProductFacts::usbProductId), "");
        EXPECT_TRUE (pumpUntil ([&] { return rig.ctrl.deniedNode.isEmpty(); }));
        EXPECT_TRUE (rig.writeFromAnotherThread (0xF0));
        EXPECT_EQ (rig.mixer->takeWritten().size(), 1u);

        rig.expectOthersNeverOpened();
    }
}

TEST (WindowsHidPlatform, TheMixerListedFirstIsTakenAndAMixerThatCannotBeOpenedIsNeitherListedNorAnnounced)
{
    auto source = std::make_unique<StandInHidNodes>();
    auto broken = source->add ("\\\\?\\hid#mixer-broken", 0x0101);
    auto first = source->add ("\\\\?\\hid#mixer-a", 0x0102);
    auto second = source->add ("\\\\?\\hid#mixer-b", 0x0103);
    // This error is neither a sharing violation nor a refusal of access, so the mixer is left out
    // of the list without being named as denied.
    broken->openError = ERROR_GEN_FAILURE;
    auto* nodes = source.get();
    WindowsHidPlatform platform (std::move (source));

    // The list is walked by hand between building and releasing it, before any controller works
    // with the same platform.
    platform.buildDeviceList();
    std::vector<int32_t> listed;

    for (auto d = platform.getFirstDevice(); d != nullptr; d = platform.getNextDevice (d))
        listed.push_back (platform.getVersionNumber (d));

    // The platform gives the version as the device has it, 0x0102; the controller below turns the
    // same value into 102.
    EXPECT_EQ (listed, (std::vector<int32_t> { 0x0102, 0x0103 }));
    EXPECT_EQ (platform.getDeniedNode (HidVendorId, ProductFacts::usbProductId), "");
    platform.releaseDeviceList();

    HidPlatform::setCurrent (&platform);
    RecordingHandler owner;
    HidCtrl ctrl;
    ASSERT_TRUE (ctrl.initialize (&owner, 1));
    EXPECT_EQ (ctrl.deviceVersion(), 102);
    // The second and the broken mixer are still present when the platform looks again, yet neither
    // may be announced while the first is held.
    nodes->notifyChange();
    pumpMessages (100);
    EXPECT_EQ (owner.matchings, 0);
    ctrl.finalize();
    HidPlatform::setCurrent (nullptr);
}

TEST (WindowsHidPlatform, OfAMixerWithSeveralCollectionsOnlyTheProtocolsIsTakenAndTheOthersAreNeverOpenedNorDenied)
{
    // Windows makes a node of each top-level collection: here a vendor
    // collection with other reports, listed first, and a keyboard that the
    // system holds for itself, beside the one with the protocol's 64 bytes
    // each way (65 with the report id byte).
    for (const bool arrivesLater : { false, true })
    {
        SCOPED_TRACE (arrivesLater ? "arrives later" : "present at start");
        auto source = std::make_unique<StandInHidNodes>();
        auto* nodes = source.get();
        WindowsHidPlatform platform (std::move (source));
        HidPlatform::setCurrent (&platform);
        std::shared_ptr<StandInHidNodes::Device> other, keyboard, mixer;

        auto plugIn = [&]
        {
            other = nodes->add ("\\\\?\\hid#vid_fff0&pid_0037&mi_00&col01#composite", 0x0123);
            other->inputReportLength = 9;
            other->outputReportLength = 9;
            keyboard = nodes->add ("\\\\?\\hid#vid_fff0&pid_0037&mi_00&col02#composite", 0x0123);
            keyboard->inputReportLength = 9;
            keyboard->outputReportLength = 2;
            keyboard->heldBySystem = true;
            mixer = nodes->add ("\\\\?\\hid#vid_fff0&pid_0037&mi_00&col03#composite", 0x0123);
        };

        if (! arrivesLater)
            plugIn();

        RecordingHandler owner;
        HidUtil util;
        ASSERT_TRUE (util.initialize (&owner, 1));
        // True at once if the mixer was there at the start; otherwise it comes through the
        // matchings count after the notification.
        EXPECT_EQ (util.deviceMatching(), ! arrivesLater);

        if (arrivesLater)
        {
            plugIn();
            nodes->notifyChange();
            ASSERT_TRUE (pumpUntil ([&] { return owner.matchings == 1; }));
        }

        // Leaves time for a late denial of the keyboard's node, which the system holds, to be
        // reported.
        pumpMessages (100);
        EXPECT_EQ (util.deviceNode(), mixer->info.path);
        EXPECT_EQ (util.deniedNode(), "");

        // Listing looks at the nodes anew while the mixer is held by this program itself, and must
        // still call it permitted.
        const auto listed = util.listMixers();
        ASSERT_EQ (listed.size(), 1u);
        EXPECT_EQ (listed[0].node, mixer->info.path);
        EXPECT_TRUE (listed[0].permitted);

        EXPECT_EQ (other->opens, 0);
        EXPECT_EQ (keyboard->opens, 0);

        uint8_t report[64] { 0xF0 };
        EXPECT_TRUE (util.deviceOutput (report, sizeof (report)));
        EXPECT_EQ (mixer->takeWritten().size(), 1u);

        util.finalize();
        HidPlatform::setCurrent (nullptr);
    }
}

TEST (WindowsHidPlatform, AWriteToAMixerThatHasGoneEndsInItsRemovalWhateverWindowsFailsItWithAndNeverInADenial)
{
    struct Case
    {
        const char* name;
        // ioError is what handles already open fail with, openError what a new opening gets. The
        // last case has access denied for both, which on a device still present would mean a
        // denial.
        uint32_t ioError, openError;
    };

    // What a gone device's writes fail with; under Wine a device whose
    // removal has begun refuses its handles and new openings with access
    // denied, and is still listed a while.
    const Case cases[] = {
        { "ERROR_DEVICE_NOT_CONNECTED", ERROR_DEVICE_NOT_CONNECTED, ERROR_FILE_NOT_FOUND },
        { "ERROR_NO_SUCH_DEVICE", 433, ERROR_FILE_NOT_FOUND },
        { "ERROR_GEN_FAILURE", ERROR_GEN_FAILURE, ERROR_FILE_NOT_FOUND },
        { "ERROR_HANDLE_EOF", ERROR_HANDLE_EOF, ERROR_FILE_NOT_FOUND },
        { "ERROR_DEV_NOT_EXIST", ERROR_DEV_NOT_EXIST, ERROR_FILE_NOT_FOUND },
        { "ERROR_ACCESS_DENIED (Wine's delete pending)", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeviceRig rig;
        ASSERT_TRUE (rig.attach());
        ASSERT_TRUE (rig.writeFromAnotherThread (0xF0));

        // Gone, with no notification yet, and the reader's read still
        // waiting: only the write can tell.
        rig.mixer->unplug (c.ioError, c.openError, false);
        // Taken before the write, so the 2 s below cover the write and the removal together, where
        // the limit of pumpUntil covers only the wait.
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_FALSE (rig.writeFromAnotherThread (0xF1));

        if (! pumpUntil ([&] { return rig.owner.removals == 1; }, 2000))
        {
            // Recorded without leaving the test, as an ASSERT would, so the remaining error codes
            // are still tried.
            ADD_FAILURE() << "no removal within 2 s";
            continue;
        }

        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
        EXPECT_EQ (rig.ctrl.attachState, 0);

        // Still listed when the next look comes: not a mixer another
        // program holds.
        rig.nodes->notifyChange();
        pumpMessages (300);
        // Access denied on a listed node is what a held mixer looks like as well, so the platform
        // must know this one as the device that has just gone.
        EXPECT_EQ (rig.platform->getDeniedNode (HidVendorId, ProductFacts::usbProductId), "");
        EXPECT_TRUE (rig.ctrl.deniedNode.isEmpty());
        EXPECT_EQ (rig.owner.matchings, 0);
        EXPECT_EQ (rig.owner.removals, 1);
    }
}

TEST (WindowsHidPlatform, ACancelThatTheDriverFinishesLateHoldsUpNeitherAWriteNorTheQuitting)
{
    DeviceRig rig;
    ASSERT_TRUE (rig.attach());
    // Far more than the 3 s of grace allowed below, so code that waited for the cancel to end
    // would miss both limits.
    rig.mixer->cancelDelayMs = 15000;

    // A write the device never takes: given up after its limit, and its
    // cancel waited for only a while.
    rig.mixer->writesHang = true;
    auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (rig.writeFromAnotherThread (0xF0));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) WindowsHidPlatform::writeLimitMs + 3000);
    EXPECT_TRUE (rig.mixer->takeWritten().empty());

    // Quitting while the reader's read is under way: its cancel is late too.
    start = juce::Time::getMillisecondCounter();
    rig.ctrl.finalize();
    // Timed together with finalize(), since either could be the one that waits for the reader's
    // cancelled read.
    rig.platform->releaseManager();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3000u);
}

TEST (WindowsHidPlatform, NoReplyIsDroppedWhileTheMessageThreadIsBusy)
{
    DeviceRig rig;
    ASSERT_TRUE (rig.attach());

    std::vector<int> seen;
    // Each report carries its number, low byte first: 399 is sent as 0x8F, 0x01 and read back as
    // 0x8F + 256. One byte would not do for 400 reports.
    rig.owner.onInput = [&] { seen.push_back (rig.ctrl.report[1] | (rig.ctrl.report[2] << 8)); };

    // The message thread does not look while the mixer sends: the reports
    // wait in the reader's queue, then in what Windows keeps for its handle.
    constexpr int count = 400;

    for (int i = 0; i < count; ++i)
    {
        uint8_t report[64] { 0xF9, (uint8_t) i, (uint8_t) (i >> 8) };
        rig.mixer->sendReport (report, sizeof (report));
    }

    // This thread is the message thread, so sleeping instead of pumping keeps it busy and lets the
    // reports pile up.
    juce::Thread::sleep (300);
    EXPECT_TRUE (pumpUntil ([&] { return rig.owner.inputs >= count; }, 5000));
    pumpMessages (100);

    std::vector<int> expected (count);

    for (int i = 0; i < count; ++i)
        expected[(size_t) i] = i;

    // Comparing the whole sequence finds a lost, a doubled and a misplaced report, which the count
    // alone would not.
    EXPECT_EQ (seen, expected);
}

TEST (WindowsHidPlatform, AMixerThatFailsToOpenForAPassingReasonIsTriedAgainWithoutAnotherNotification)
{
    for (const bool arrivesLater : { false, true })
    {
        SCOPED_TRACE (arrivesLater ? "at its arrival" : "present at start");
        DeviceRig rig;
        // Stands for whichever device the case is about; it is replaced below when the mixer
        // arrives later.
        std::shared_ptr<StandInHidNodes::Device> mixer = rig.mixer;

        // Removed before initialize(), so the controller starts with no mixer to find. In the
        // other case it is listed but fails to open.
        if (arrivesLater)
            rig.nodes->remove (rig.mixer);
        else
            rig.mixer->openError = ERROR_GEN_FAILURE;

        ASSERT_TRUE (rig.ctrl.initialize (&rig.owner, 1));
        EXPECT_EQ (rig.ctrl.attachState, 0);

        if (arrivesLater)
        {
            // Its driver is still being set up when it is told of.
            mixer = rig.nodes->add ("\\\\?\\hid#mixer-1", 0x0124);
            mixer->openError = ERROR_GEN_FAILURE;
            rig.nodes->notifyChange();
        }

        // Any retries in this time fail as well, and must lead neither to a matching nor to a
        // denial.
        pumpMessages (400);
        EXPECT_EQ (rig.owner.matchings, 0);
        EXPECT_EQ (rig.platform->getDeniedNode (HidVendorId, ProductFacts::usbProductId), "");

        // Opening works from here on, but nothing is notified, so only the platform's own retry
        // can find the mixer within the 3 s.
        mixer->openError = 0;
        ASSERT_TRUE (pumpUntil ([&] { return rig.owner.matchings == 1; }, 3000));
        EXPECT_TRUE (rig.writeFromAnotherThread (0xF0));
        EXPECT_EQ (mixer->takeWritten().size(), 1u);
    }
}

TEST (WindowsHidPlatform, WhileTheToolHoldsTheMixerNoOtherProgramMayOpenItForWriting)
{
    using S = WindowsHidNodeSource;
    DeviceRig rig;
    ASSERT_TRUE (rig.attach());

    uint32_t error = 0;
    EXPECT_EQ (rig.mixer->openElsewhere (readWrite, error), nullptr);
    EXPECT_EQ (error, (uint32_t) ERROR_SHARING_VIOLATION);
    // Refused for writing alone too, so it is the write access that the tool's handle does not
    // share, whatever the other program offers to share.
    EXPECT_EQ (rig.mixer->openElsewhere (S::writeAccess | S::shareRead | S::shareWrite, error), nullptr);
    EXPECT_EQ (error, (uint32_t) ERROR_SHARING_VIOLATION);

    // Reading takes nothing from the tool: each handle gets every report.
    auto reader = rig.mixer->openElsewhere (S::readAccess | S::shareRead | S::shareWrite, error);
    // The handle is kept to the end of the test, so the report and the write below pass while
    // another program is reading.
    EXPECT_NE (reader, nullptr);

    const auto report = patterned (64);
    rig.mixer->sendReport (report.data(), report.size());
    ASSERT_TRUE (pumpUntil ([&] { return rig.owner.inputs == 1; }));
    EXPECT_TRUE (rig.writeFromAnotherThread (0xF0));
    EXPECT_EQ (rig.mixer->takeWritten().size(), 1u);

    // Let go, it is open to others again.
    rig.ctrl.finalize();
    rig.platform->releaseManager();
    // This works with the reader still open, because the reader shares both reading and writing;
    // only the tool's own handle stood in the way.
    EXPECT_NE (rig.mixer->openElsewhere (readWrite, error), nullptr);
}
