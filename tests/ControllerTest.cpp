/*
 * Takes the updater's main component through its screens with simulated mixers and package files,
 * and checks the screen, the buttons and the versions it holds. Packages are written before the
 * component is created, since the choice among them is checked right after construction. Mixers
 * may come and go before or after that. Events from a mixer need pumping before their effect can
 * be seen: pumpUntil waits for an expected change, while pump gives time when none is expected or
 * the result is checked directly.
 */
#include "support/UpdaterFixture.h"

namespace
{
    // Version 110 is what the tests expect in updateVersion. It is separate from the version a
    // mixer reports, which ends up in currentVersion.
    juce::MemoryBlock goodPackage (int version = 110)
    {
        return UpdPackage::build (version, { testpkg::block (100), testpkg::block (7, false) });
    }
} // namespace

class Controller : public UpdaterFixture
{
};

TEST_F (Controller, FirstScreenThenOkWithoutMixerShowsHowToUpdate)
{
    writePackage (goodPackage());
    auto& c = create();

    EXPECT_EQ (sequence(), SEQ_SELECT_LANGUAGE);
    EXPECT_EQ (c.packageValid, 1);
    EXPECT_EQ (c.updateVersion, 110);
    EXPECT_TRUE (c.langCombo->isVisible());
    EXPECT_TRUE (c.okButton->isVisible());
    EXPECT_TRUE (c.cancelButton->isVisible());

    click (c.okButton);
    EXPECT_EQ (sequence(), SEQ_HOW_TO_UPDATE);
    // -1 stands for no mixer, so no version is known.
    EXPECT_EQ (c.currentVersion, -1);
    EXPECT_FALSE (c.okButton->isVisible());
    EXPECT_FALSE (c.langCombo->isVisible());
}

TEST_F (Controller, MixerAttachedAtStartGoesStraightToReady)
{
    writePackage (goodPackage());
    addMixer().plug (0x01000000, 0x0105);
    pump();
    auto& c = create();

    // The mixer is already held before OK is clicked, which is why the click skips the
    // how-to-update screen.
    EXPECT_EQ (c.hidCtrl->attachState, 1);
    click (c.okButton);
    EXPECT_EQ (sequence(), SEQ_READY);
    // The hex digits of the reported number are read as decimal ones: 0x0105 is version 105, not
    // 261.
    EXPECT_EQ (c.currentVersion, 105);
}

TEST_F (Controller, DeviceEventsOnTheFirstScreenOnlyChangeWhatOkDecides)
{
    writePackage (goodPackage());
    auto& c = create();
    auto& m = addMixer();

    // On this screen currentVersion follows each event, from 209 to -1 to 123, while the screen
    // itself stays. OK then goes by the last state.
    m.plug (0x01000000, 0x0209);
    pump();
    EXPECT_EQ (sequence(), SEQ_SELECT_LANGUAGE);
    EXPECT_EQ (c.currentVersion, 209);

    m.unplug();
    pump();
    EXPECT_EQ (sequence(), SEQ_SELECT_LANGUAGE);
    EXPECT_EQ (c.currentVersion, -1);

    m.plug (0x01000000, 0x0123);
    pump();
    click (c.okButton);
    EXPECT_EQ (sequence(), SEQ_READY);
    EXPECT_EQ (c.currentVersion, 123);
}

TEST_F (Controller, UnplugAndReplugSwitchBetweenReadyAndHowToUpdate)
{
    writePackage (goodPackage());
    auto& m = addMixer();
    m.plug (0x01000000, 0x0105);
    auto& c = create();
    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);

    m.unplug();
    // An assertion, since the checks below mean nothing unless the screen has changed. The change
    // comes some time after unplug returns, hence the wait.
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_HOW_TO_UPDATE; }));
    EXPECT_EQ (c.currentVersion, -1);
    EXPECT_FALSE (c.okButton->isVisible());

    // Plugged in again, the version is read afresh.
    m.plug (0x01000000, 0x0110);
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_READY; }));
    EXPECT_EQ (c.currentVersion, 110);
    EXPECT_TRUE (c.okButton->isVisible());
}

// Two mixers plugged in: when the one shown goes, the other is taken at once
// and shown with its own version; on the first screen OK decides by it.
TEST_F (Controller, WhenTheMixerShownGoesAnotherStillPluggedInIsTaken)
{
    writePackage (goodPackage());
    auto& a = addMixer();
    // addMixer keeps its mixer in the fixture, so the second is made here directly, on the same
    // simulated platform.
    SimulatedMixer b (platform);
    a.plug (0x01000000, 0x0105);
    b.plug (0x02000000, 0x0123);
    pump();
    auto& c = create();
    // Both are plugged in, and 105 shows that a is the one held, so unplugging a below forces the
    // change to b.
    ASSERT_EQ (c.hidCtrl->version, 105);

    // On the first screen.
    a.unplug();
    ASSERT_TRUE (pumpUntil ([&] { return c.hidCtrl->version == 123; }));
    EXPECT_EQ (sequence(), SEQ_SELECT_LANGUAGE);
    click (c.okButton);
    EXPECT_EQ (sequence(), SEQ_READY);
    EXPECT_EQ (c.currentVersion, 123);

    // On the ready screen: the first comes back (passed over, one is held),
    // then the one shown goes.
    a.plug (0x01000000, 0x0110);
    // Nothing is meant to change here, so there is no condition for pumpUntil to wait for; the
    // events just get time to do harm.
    pump (50);
    EXPECT_EQ (c.currentVersion, 123);
    b.unplug();
    // Waits for the version and not for the screen, because the ready screen is shown both before
    // and after the change.
    ASSERT_TRUE (pumpUntil ([&] { return c.currentVersion == 110; }));
    EXPECT_EQ (sequence(), SEQ_READY);
    EXPECT_TRUE (c.okButton->isVisible());

    // The last one goes: nothing is left to take.
    a.unplug();
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_HOW_TO_UPDATE; }));
    EXPECT_EQ (c.currentVersion, -1);
}

TEST_F (Controller, WithoutAValidPackageEveryLaterScreenIsThePackageError)
{
    // Damaged preferred file and no other: no package at all.
    auto damaged = goodPackage();
    // A single flipped bit has to be enough for the package to be turned down.
    static_cast<uint8_t*> (damaged.getData())[80] ^= 1;
    writePackage (damaged);

    auto& c = create();
    EXPECT_EQ (c.packageValid, 0);
    EXPECT_EQ (c.updateVersion, -1);
    EXPECT_EQ (c.payloadSize, 0);

    // Without a package the mixer's product id is not looked for.
    addMixer().plug();
    pump();
    EXPECT_EQ (c.hidCtrl->attachState, 0);

    click (c.okButton);
    // The package error shares its sequence number with the how-to-update screen, so the number
    // alone does not tell them apart.
    EXPECT_EQ (sequence(), SEQ_HOW_TO_UPDATE);
    EXPECT_FALSE (c.okButton->isVisible());
    EXPECT_TRUE (c.cancelButton->isVisible());

    // Product id 0 only marks "no package" in the device-type table: a
    // device that reports it is never the mixer, and the screen stays.
    const int productZero = platform.plug ({ HidVendorId, 0x0000, 0x0100, 0x02000000 });
    pump (50);
    EXPECT_EQ (c.hidCtrl->attachState, 0);
    // The device must not even be opened, which is more than not being held.
    EXPECT_EQ (platform.getOpenCount (productZero), 0);
    EXPECT_EQ (sequence(), SEQ_HOW_TO_UPDATE);

    click (c.cancelButton);
    EXPECT_EQ (quits, 1);
}

TEST_F (Controller, PackageChoice)
{
    // The two packages differ in version and in the length of their first block, 10 against 20, so
    // the checks can tell whose tables were loaded.
    const auto preferred = UpdPackage::build (120, { testpkg::block (10, true, 1) });
    const auto other = UpdPackage::build (115, { testpkg::block (20, false, 2), testpkg::block (3, true, 3) });
    auto damagedPreferred = preferred;
    static_cast<uint8_t*> (damagedPreferred.getData())[72] ^= 1;
    // 1 << 24 is 16777216, the smallest length that does not fit in 24 bits. The small block in
    // front of it must not save the package.
    const auto tooLarge =
        UpdPackage::build (120, { testpkg::block (10, true, 1), testpkg::block ((size_t) 1 << 24, true, 4) });
    auto zeroVersion = preferred;
    // Overwrites the version's digits in the finished file, so this package differs from the
    // preferred one in nothing else.
    std::memcpy (static_cast<uint8_t*> (zeroVersion.getData()) + 20, "000", 3);

    struct Case
    {
        const char* name;
        // An empty optional means that the file is not written at all.
        std::optional<juce::MemoryBlock> preferredFile, otherFile;
        int valid, version;
        uint32_t length0;
        const char* chosen; // the file the transfer will read
    };

    const std::vector<Case> cases {
        { "both valid: the preferred one", preferred, other, 1, 120, 10, ProductFacts::preferredPackageName },
        { "only the other", std::nullopt, other, 1, 115, 20, ProductFacts::otherPackageName },
        { "damaged preferred keeps the other's tables",
          damagedPreferred,
          other,
          1,
          115,
          20,
          ProductFacts::otherPackageName },
        { "version 0 counts as no package", zeroVersion, std::nullopt, 0, -1, 0, "" },
        { "version 0 preferred, other valid", zeroVersion, other, 1, 115, 20, ProductFacts::otherPackageName },
        { "nothing there", std::nullopt, std::nullopt, 0, -1, 0, "" },
        { "a block too large to announce", tooLarge, std::nullopt, 0, -1, 0, "" },
        { "a block too large to announce, other valid", tooLarge, other, 1, 115, 20, ProductFacts::otherPackageName },
        { "only the preferred", preferred, std::nullopt, 1, 120, 10, ProductFacts::preferredPackageName },
    };

    for (const auto& t : cases)
    {
        (packages / ProductFacts::preferredPackageName).deleteFile();
        (packages / ProductFacts::otherPackageName).deleteFile();

        // Both files were deleted above, so nothing but what this case names is on the disk.
        if (t.preferredFile)
            writePackage (ProductFacts::preferredPackageName, *t.preferredFile);
        if (t.otherFile)
            writePackage (ProductFacts::otherPackageName, *t.otherFile);

        // Built directly and not through create, so each case has a fresh component that is gone
        // before the files change again.
        MainComponent c (shortTimeouts());
        EXPECT_EQ (c.packageValid, t.valid) << t.name;
        EXPECT_EQ (c.updateVersion, t.version) << t.name;
        EXPECT_EQ (c.packageFileName, t.chosen) << t.name;

        if (t.valid != 0)
        {
            // With a damaged preferred file this must be 20: a 10 would mean that tables of the
            // rejected file were left behind.
            EXPECT_EQ (c.blockLength[0], t.length0) << t.name;
            // Version 120 can come only from the preferred package and 115 from the other, so the
            // version picks the file whose size is compared.
            EXPECT_EQ (c.payloadSize, (int32_t) (t.version == 120 ? preferred : other).getSize() - 416) << t.name;
        }
        else
        {
            EXPECT_EQ (c.payloadSize, 0) << t.name;
        }
    }
}

TEST_F (Controller, CancelQuitsFromEveryScreenThatShowsIt)
{
    using Fault = MixerProtocol::Fault;

    // mixerPresent plugs a mixer in before the component is created, and start clicks OK a second
    // time to begin the transfer. The faults make the simulated mixer misbehave on the way.
    struct Case
    {
        const char* name;
        bool package, mixerPresent, start;
        std::vector<Fault> faults;
        int screen;
        const char* caption;
    };

    // "how to update" and "package error" end on the same sequence number; their captions, "Close"
    // and "OK", tell them apart.
    const std::vector<Case> cases {
        { "language", true, false, false, {}, SEQ_SELECT_LANGUAGE, "Cancel" },
        { "how to update", true, false, false, {}, SEQ_HOW_TO_UPDATE, "Close" },
        { "ready", true, true, false, {}, SEQ_READY, "Close" },
        { "complete", true, true, true, {}, SEQ_COMPLETE, "OK" },
        { "error",
          true,
          true,
          true,
          { { MixerProtocol::Step::startReport(), Fault::Action::noReply } },
          SEQ_ERROR,
          "OK" },
        { "package error", false, true, false, {}, SEQ_HOW_TO_UPDATE, "OK" },
    };

    for (const auto& t : cases)
    {
        // The order matters: the component goes first, then the mixer is unplugged and the events
        // are pumped, and only then is the mixer destroyed. Otherwise something from one case
        // could reach the next.
        component.reset();

        if (mixer != nullptr)
            mixer->unplug();

        pump();
        mixer.reset();
        quits = 0;
        (packages / UpdPackage::preferredFileName).deleteFile();

        if (t.package)
            writePackage (goodPackage());

        if (t.mixerPresent)
        {
            MixerProtocol::Config config;
            config.faults = t.faults;
            addMixer (config).plug();
            pump();
        }

        auto& c = create();

        // The first click leaves the language screen. The cases that run a transfer need the
        // second click below, made on the ready screen.
        if (t.screen != SEQ_SELECT_LANGUAGE)
            click (c.okButton);

        if (t.start)
        {
            click (c.okButton);
            ASSERT_TRUE (waitForEnd()) << t.name;
        }

        // Stops here if the screen is wrong, because a quit from another screen would prove
        // nothing about this one.
        ASSERT_EQ (sequence(), t.screen) << t.name;
        EXPECT_EQ (c.packageValid, t.package ? 1 : 0) << t.name;
        EXPECT_EQ (c.cancelButton->getButtonText(), t.caption) << t.name;

        click (c.cancelButton);
        // quits was set back to 0 at the start of the round, so 1 means that this click, and no
        // earlier one, asked to quit.
        EXPECT_EQ (quits, 1) << t.name;
    }
}

TEST_F (Controller, RequestsAreIgnoredOnTheFirstScreenAndAfterTheEnd)
{
    writePackage (goodPackage());
    auto& m = addMixer();
    auto& c = create();

    // On the first screen a device event is not applied.
    m.plug();
    pump();
    EXPECT_EQ (sequence(), SEQ_SELECT_LANGUAGE);
    m.unplug();
    pump();
    EXPECT_EQ (sequence(), SEQ_SELECT_LANGUAGE);
    m.plug();
    pump();

    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);
    // On the ready screen the same button starts the transfer, and waitForEnd then waits for its
    // outcome.
    click (c.okButton);
    ASSERT_TRUE (waitForEnd());
    ASSERT_EQ (sequence(), SEQ_COMPLETE);

    // The end is final: the OK button quits, device events change nothing.
    EXPECT_FALSE (c.okButton->isVisible());
    // The button that reads "OK" at the end is the cancel button with another caption; the real OK
    // button is hidden.
    EXPECT_EQ (c.cancelButton->getButtonText(), "OK");

    m.unplug();
    pump (50);
    EXPECT_EQ (sequence(), SEQ_COMPLETE);
    // The device is still followed after the end: its version is dropped to -1 although the screen
    // stays as it is.
    EXPECT_EQ (c.currentVersion, -1);

    m.plug();
    pump (50);
    // A mixer that comes back must not lead to the ready screen again, from where a second
    // transfer could be started.
    EXPECT_EQ (sequence(), SEQ_COMPLETE);

    click (c.cancelButton);
    EXPECT_EQ (quits, 1);
}
