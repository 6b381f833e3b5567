/*
 * Drives the HID controller and the update screen against a simulated platform to check which
 * devices are opened, how a held mixer is let go and how a mixer the user may not open is
 * reported. The tests plug, unplug, end a reader or grant access, then pump the message loop until
 * the handler's counters or the controller's fields show the effect. A device taken during
 * initialize is not announced, so a matching count refers to one taken later. The last test
 * follows a denied mixer through the whole screen and reads the drawn text back.
 */
#include "support/HidTestSupport.h"
#include "support/UpdaterFixture.h"
#include "resources/Loader.h"
#include "HidUtil/HidCtrl.h"

using Op = SimulatedHidPlatform::Op;

namespace
{
    constexpr uint32_t keyboardLocation = 0x01000000; // first on the bus

    /** Counts the access events it hears, besides the others. */
    struct AccessHandler : public RecordingHandler
    {
        void accessCallBack() override { ++accessChanges; }
        int accessChanges = 0;
    };

    // Reads the text back from the glyphs that were laid out, so a test compares what the screen
    // holds and not the string it was given.
    juce::String glyphText (juce::GlyphArrangement& g)
    {
        juce::String s;

        for (int i = 0; i < g.getNumGlyphs(); ++i)
            s += juce::String::charToString (g.getGlyph (i).getCharacter());

        return s;
    }
} // namespace

//==============================================================================
using DeviceAccess = SimulatedHidTest;

TEST_F (DeviceAccess, AKeyboardBesideTheMixerIsNeverOpenedListedOrAnnounced)
{
    const int keyboard = platform.plug (hidDevice (keyboardLocation, 0x0110, 0xC31C, 0x046D));
    const int mixer = platform.plug (hidDevice (mixerLocation));

    RecordingHandler owner;
    HidCtrl ctrl;
    ASSERT_TRUE (ctrl.initialize (&owner, 1));
    EXPECT_EQ (ctrl.attachState, 1);

    // Gone and back while the mixer is held, then once more after it went.
    platform.unplug (keyboard);
    const int keyboardAgain = platform.plug (hidDevice (keyboardLocation, 0x0110, 0xC31C, 0x046D));
    platform.unplug (mixer);
    ASSERT_TRUE (pumpUntil ([&] { return owner.removals == 1; }));
    const int keyboardThird = platform.plug (hidDevice (keyboardLocation, 0x0110, 0xC31C, 0x046D));
    // An event that must not come cannot be waited for, so the loop gets a fixed while in which a
    // wrong one would show.
    pumpMessages (50);

    EXPECT_EQ (ctrl.attachState, 0);
    // The mixer was taken inside initialize and so was not announced; a matching counted here
    // would be the keyboard's.
    EXPECT_EQ (owner.matchings, 0);

    for (int id : { keyboard, keyboardAgain, keyboardThird })
    {
        EXPECT_EQ (platform.getOpenCount (id), 0) << id;
        EXPECT_EQ (platform.countCalls (Op::deliverMatching, id), 0) << id;
        EXPECT_FALSE (platform.hasRegistration (id)) << id;
    }

    // One open for the mixer shows that the platform does count them, which gives the zeros above
    // their meaning.
    EXPECT_EQ (platform.getOpenCount (mixer), 1);
    ctrl.finalize();
}

TEST_F (DeviceAccess, AReaderThatDiesLetsTheMixerGoAndItIsTakenAgainWhenItComesBack)
{
    const int first = platform.plug (hidDevice (mixerLocation));

    RecordingHandler owner;
    HidCtrl ctrl;
    ASSERT_TRUE (ctrl.initialize (&owner, 1));
    ASSERT_EQ (ctrl.attachState, 1);

    owner.onRemoval = [&]
    {
        // The device is let go before the owner hears of it.
        EXPECT_FALSE (platform.hasRegistration (first));
        EXPECT_EQ (ctrl.attachState, 0);
    };

    // Only the reader ends; the device is not unplugged, yet the owner must hear of a removal.
    platform.killReader (first);
    ASSERT_TRUE (pumpUntil ([&] { return owner.removals == 1; }));

    uint8_t report[64] { 0xF0 };
    EXPECT_FALSE (ctrl.setData (report, 64));

    const int second = platform.plug (hidDevice (mixerLocation));
    ASSERT_TRUE (pumpUntil ([&] { return owner.matchings == 1; }));
    EXPECT_TRUE (platform.isHeld (second));
    EXPECT_EQ (ctrl.attachState, 1);
    ctrl.finalize();
}

TEST_F (DeviceAccess, AMixerThisUserMayNotOpenIsReportedUntilAccessIsGranted)
{
    auto deniedMixer = hidDevice (mixerLocation);
    deniedMixer.denied = true;
    const int mixer = platform.plug (deniedMixer);

    AccessHandler owner;
    HidCtrl ctrl;
    // A denied mixer does not make initialize fail: the controller runs on with nothing attached
    // and names the node in deniedNode.
    ASSERT_TRUE (ctrl.initialize (&owner, 1));

    EXPECT_EQ (ctrl.attachState, 0);
    EXPECT_EQ (ctrl.deniedNode, juce::String (SimulatedHidPlatform::nodeName (mixer)));
    EXPECT_EQ (platform.getOpenCount (mixer), 0);

    platform.setAccess (mixer, true);
    // Both are awaited together, so the checks below do not depend on whether the announcement or
    // the cleared report comes first.
    ASSERT_TRUE (pumpUntil ([&] { return owner.matchings == 1 && ctrl.deniedNode.isEmpty(); }));
    EXPECT_EQ (ctrl.attachState, 1);
    EXPECT_GE (owner.accessChanges, 1);
    EXPECT_TRUE (platform.isHeld (mixer));
    ctrl.finalize();
}

TEST_F (DeviceAccess, ADeniedNodeOfAnotherProductOrOneThatGoesClearsTheReport)
{
    AccessHandler owner;
    HidCtrl ctrl;
    ASSERT_TRUE (ctrl.initialize (&owner, 1));

    // Without a package (product 0x0000) the tool looks for no 0x0037 device.
    auto other = hidDevice (mixerLocation, 0x0105, 0x0000);
    other.denied = true;
    platform.plug (other);
    // The access event shows that the node was noticed, so the empty deniedNode below is a
    // decision and not a message still waiting.
    ASSERT_TRUE (pumpUntil ([&] { return owner.accessChanges == 1; }));
    EXPECT_TRUE (ctrl.deniedNode.isEmpty());

    auto deniedMixer = hidDevice (mixerLocation);
    deniedMixer.denied = true;
    const int mixer = platform.plug (deniedMixer);
    ASSERT_TRUE (pumpUntil ([&] { return ctrl.deniedNode.isNotEmpty(); }));

    platform.unplug (mixer);
    ASSERT_TRUE (pumpUntil ([&] { return ctrl.deniedNode.isEmpty(); }));
    EXPECT_EQ (owner.matchings, 0);
    ctrl.finalize();
}

//==============================================================================
class DeniedMixerScreen : public UpdaterFixture
{
};

TEST_F (DeniedMixerScreen, SaysTheMixerWasFoundButMayNotBeOpenedThenGoesReadyWhenAccessArrives)
{
    writePackage (UpdPackage::build (110, { testpkg::block (100) }));

    auto device = hidDevice (mixerLocation, 0x0123);
    device.denied = true;
    const int deniedMixer = platform.plug (device);

    auto& c = create();
    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_HOW_TO_UPDATE);

    // The mixer's name, then the rule's from the product facts.
    const auto line = TxtLoader::getInstance()
                          ->getString (TextId::permission)
                          .replaceFirstOccurrenceOf ("%s", "KVX-V47")
                          .replaceFirstOccurrenceOf ("%s", ProductFacts::udevRuleName);
    ASSERT_TRUE (line.startsWith ("The KVX-V47 was found"));
    EXPECT_TRUE (glyphText (c.textLayout).contains (ProductFacts::udevRuleName)) << glyphText (c.textLayout);
    // Whole, not cut short (line breaks take the place of spaces).
    EXPECT_TRUE (glyphText (c.textLayout).removeCharacters (" \n").contains (line.removeCharacters (" ")))
        << glyphText (c.textLayout);

    // Every glyph of the line lies below the steps and left of the button.
    const auto button = c.cancelButton->getBounds().toFloat();
    const auto& g = c.textLayout;
    // glyphText gives one character per glyph, so this position in the string is also the glyph
    // index the loop starts from. A missing line gives -1, which must not reach the loop.
    const auto lineStart = glyphText (c.textLayout).indexOf ("The KVX-V47 was found");
    ASSERT_GE (lineStart, 0);

    for (int i = lineStart; i < g.getNumGlyphs(); ++i)
    {
        // The last argument makes whitespace count too, so the whole extent of the line is
        // checked.
        const auto bounds = g.getBoundingBox (i, 1, true);
        EXPECT_FALSE (bounds.intersects (button)) << i;
        EXPECT_LE (bounds.getBottom(), (float) c.getHeight()) << i;
        EXPECT_GE (bounds.getX(), 20.0f) << i;
    }

    // The rule arrives (or an ACL): the tool takes the mixer without a restart.
    platform.setAccess (deniedMixer, true);
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_READY; }));
    // The hex digits of 0x0123 are read as decimal ones: 123, where a plain conversion would give
    // 291.
    EXPECT_EQ (c.currentVersion, 123);

    // Gone again: the plain not-recognised screen, without the line.
    platform.unplug (deniedMixer);
    ASSERT_TRUE (pumpUntil ([&] { return sequence() == SEQ_HOW_TO_UPDATE; }));
    EXPECT_FALSE (glyphText (c.textLayout).contains ("was found"));
}
