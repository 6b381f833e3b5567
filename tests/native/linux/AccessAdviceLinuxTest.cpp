#include "MixerList.h"
#include "ProductFacts.h"
#include <gtest/gtest.h>

// Linux denies a mixer's node by its permissions only: the advice is the
// window's permission line, the udev rule and an ACL for that node.
TEST (AccessAdviceLinux, ADeniedMixerIsExplainedWithTheUdevRuleAndAnAclForItsNode)
{
    setenv ("LANGUAGE", "en", 1);

    for (const auto why : { HidDenial::accessRefused, HidDenial::heldElsewhere })
    {
        const auto text = MixerList::deniedAdvice ("/dev/hidraw7", why);
        EXPECT_TRUE (text.contains ("The KVX-V47 was found, but you may not open it")) << text;
        EXPECT_TRUE (
            text.contains (juce::String ("sudo install -m 644 ") + ProductFacts::udevRuleName + " /etc/udev/rules.d/"))
            << text;
        EXPECT_TRUE (text.contains ("sudo setfacl -m u:$USER:rw /dev/hidraw7")) << text;
        EXPECT_FALSE (text.endsWithChar ('\n'));
    }
}
