#include "support/HidTestSupport.h"
#include "HidUtil/platform/HidDeniedNodes.h"

// The denied-node bookkeeping both real backends keep: which node is named,
// when the logic is told, and the retry that needs no event from the system.
namespace
{
    constexpr int32_t otherProduct = 0x0001;

    struct DeniedRig
    {
        explicit DeniedRig (bool ignoreCase)
            : denied (ignoreCase)
        {
            denied.setCallback ([] (void* context) { ++*static_cast<int*> (context); }, &told);
            denied.onRetry = [this] { ++retries; };
        }

        /** As a backend notes a node it may not open. */
        void deny (const juce::String& path, int32_t productId = ProductFacts::usbProductId)
        {
            if (denied.add (path, HidVendorId, productId))
                denied.notify();
        }

        HidDeniedNodes denied;
        int told = 0;
        int retries = 0;
    };
} // namespace

TEST (HidDeniedNodes, ANodeIsNamedAndToldOnceWhateverTheCaseRuleSaysIsTheSameNode)
{
    struct Case
    {
        bool ignoreCase;
        const char* again; // the same node seen a second time, as the system spells it then
        bool sameNode;
    };

    const Case cases[] = {
        { false, "/dev/hidraw3", true },
        { false, "/dev/HIDRAW3", false }, // another node on Linux
        { true, "\\\\?\\HID#MIXER-0", true }, // Windows' paths in any case
        { true, "\\\\?\\hid#mixer-1", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.again);
        const juce::String first = c.ignoreCase ? "\\\\?\\hid#mixer-0" : "/dev/hidraw3";
        DeniedRig rig (c.ignoreCase);

        rig.deny (first);
        rig.deny (c.again);
        EXPECT_EQ (rig.told, c.sameNode ? 1 : 2);
        EXPECT_EQ (rig.denied.getPaths().size(), c.sameNode ? 1 : 2);
        EXPECT_EQ (rig.denied.find (HidVendorId, ProductFacts::usbProductId), first.toStdString());

        // Opened under either spelling: the node it names is no longer denied.
        rig.denied.forget (c.again);
        EXPECT_EQ (rig.told, c.sameNode ? 2 : 3);
        EXPECT_EQ (rig.denied.contains (first), ! c.sameNode);
    }
}

TEST (HidDeniedNodes, OnlyAChangeIsToldAndOnlyTheProductAskedForIsNamed)
{
    DeniedRig rig (false);

    rig.deny ("/dev/hidraw5", otherProduct);
    EXPECT_EQ (rig.denied.find (HidVendorId, ProductFacts::usbProductId), "");
    EXPECT_EQ (rig.denied.find (HidVendorId, otherProduct), "/dev/hidraw5");
    EXPECT_EQ (rig.denied.find (HidVendorId + 1, otherProduct), "");

    rig.deny ("/dev/hidraw2");
    EXPECT_EQ (rig.told, 2);

    // A node that was never denied changes nothing.
    rig.denied.forget ("/dev/hidraw9");
    EXPECT_EQ (rig.told, 2);

    // A new list of the nodes present: the one that went is forgotten, once.
    rig.denied.forgetAllBut (juce::StringArray { "/dev/hidraw2", "/dev/hidraw7" });
    EXPECT_EQ (rig.told, 3);
    EXPECT_EQ (rig.denied.getPaths(), juce::StringArray { "/dev/hidraw2" });
    EXPECT_EQ (rig.denied.find (HidVendorId, otherProduct), "");

    // A withdrawn callback hears nothing, its context neither.
    rig.denied.setCallback (nullptr, &rig.told);
    rig.denied.forget ("/dev/hidraw2");
    EXPECT_EQ (rig.told, 3);
    EXPECT_TRUE (rig.denied.isEmpty());
}

TEST (HidDeniedNodes, TheManagerGivenUpForgetsEveryNodeAndTheCallbackWithoutAWord)
{
    DeniedRig rig (true);
    rig.deny ("\\\\?\\hid#mixer-0");
    ASSERT_EQ (rig.told, 1);

    rig.denied.clear();
    EXPECT_TRUE (rig.denied.isEmpty());
    EXPECT_EQ (rig.denied.find (HidVendorId, ProductFacts::usbProductId), "");

    rig.deny ("\\\\?\\hid#mixer-0");
    EXPECT_EQ (rig.told, 1);
    EXPECT_FALSE (rig.denied.isEmpty());
}

TEST (HidDeniedNodes, DeniedNodesAreTriedAgainEverySecondEvenWhileMoreAreDeniedAndNoLongerOnceNoneIs)
{
    DeniedRig rig (false);
    rig.deny ("/dev/hidraw0");

    // Denials keep coming, faster than the retry: it still comes in time.
    for (int i = 1; i <= 30 && rig.retries == 0; ++i)
    {
        rig.deny ("/dev/hidraw" + juce::String (i));
        pumpMessages (100);
    }

    EXPECT_GE (rig.retries, 1);
    EXPECT_TRUE (pumpUntil ([&] { return rig.retries >= 2; }, 5000));

    // Nothing left to try: the retries end.
    for (auto& path : rig.denied.getPaths())
        rig.denied.forget (path);

    const auto retries = rig.retries;
    pumpMessages (1500);
    EXPECT_EQ (rig.retries, retries);
}
