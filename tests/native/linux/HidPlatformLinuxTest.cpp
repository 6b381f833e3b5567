#include "support/HidTestSupport.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/native/linux/HidPlatformLinux.h"
#include <hidapi/hidapi.h>

// The real HID service of this machine. There may be no HID device at all
// (a build machine), or some keyboards and mice, or even a mixer: the tests
// hold in each case.

TEST (LinuxHidPlatform, ListsOnlyTheMixersItMayOpenOnceAndTakesNoMixerThatIsNotThere)
{
    auto& platform = HidPlatform::getCurrent();
    ASSERT_NE (dynamic_cast<LinuxHidPlatform*> (&platform), nullptr);

    // The mixers hidapi itself can open here, one entry per node; any other
    // HID device is neither listed nor opened.
    juce::StringArray openable;
    hid_init();
    auto* infos = hid_enumerate (0, 0);

    for (auto* info = infos; info != nullptr; info = info->next)
    {
        if (openable.contains (info->path) || ! HidPlatform::isMixer (info->vendor_id, info->product_id))
            continue;

        if (auto* handle = hid_open_path (info->path))
        {
            openable.add (info->path);
            hid_close (handle);
        }
    }

    hid_free_enumeration (infos);

    platform.buildDeviceList();

    int listed = 0;
    bool mixerPresent = false;

    for (auto device = platform.getFirstDevice(); device != nullptr; device = platform.getNextDevice (device))
    {
        ++listed;
        mixerPresent |= platform.getVendorId (device) == HidVendorId
                        && platform.getProductId (device) == ProductFacts::usbProductId;
        ASSERT_LE (listed, openable.size());
    }

    EXPECT_EQ (listed, openable.size());

    platform.releaseDeviceList();
    EXPECT_EQ (platform.getFirstDevice(), nullptr);
    platform.releaseManager();

    if (mixerPresent)
        GTEST_SKIP() << "a mixer is attached to this machine";

    RecordingHandler owner;
    HidCtrl ctrl;
    ASSERT_TRUE (ctrl.initialize (&owner, 1));
    EXPECT_EQ (ctrl.attachState, 0);

    uint8_t report[64] { 0xF0 };
    EXPECT_FALSE (ctrl.setData (report, 64));

    pumpMessages (100); // the udev monitor is watched by the message loop now
    EXPECT_EQ (owner.matchings, 0);
    ctrl.finalize();
}

TEST (LinuxHidPlatform, OrdersDevicesByTheirPositionOnTheBus)
{
    using P = LinuxHidPlatform;

    EXPECT_LT (P::usbLocation (1, "2", 0), P::usbLocation (1, "10", 0)); // numbers, not text
    EXPECT_LT (P::usbLocation (1, "9.4", 0), P::usbLocation (2, "1", 0)); // bus first
    EXPECT_LT (P::usbLocation (1, "2", 0), P::usbLocation (1, "2.1", 0)); // before what hangs on its hub
    EXPECT_LT (P::usbLocation (1, "2.1", 1), P::usbLocation (1, "2.3", 0)); // port before interface
    EXPECT_LT (P::usbLocation (1, "2", 0), P::usbLocation (1, "2", 1));
    EXPECT_LT (P::usbLocation (3, "1", 0), P::nodeLocation ("/dev/hidraw0")); // USB before the rest
    EXPECT_LT (P::nodeLocation ("/dev/hidraw2"), P::nodeLocation ("/dev/hidraw10"));
}
