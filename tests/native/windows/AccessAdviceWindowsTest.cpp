#include "MixerList.h"
#include "support/HidTestSupport.h"
#include "support/native/windows/StandInHidNodesWindows.h"
#include "HidUtil/native/windows/HidPlatformWindows.h"
#include <winerror.h>
#include <sstream>

// kvx-upd list on Windows: a mixer that cannot be opened is explained by
// what Windows said when it was opened, in Windows' words; nothing of udev
// or ACLs, which Windows has not.
TEST (AccessAdviceWindows, ListGivesWindowsReasonForEachMixerThatCannotBeOpened)
{
    struct Case
    {
        uint32_t error;
        const char* says;
    };

    const Case cases[] = {
        { ERROR_SHARING_VIOLATION, "Another program holds the mixer at " },
        { ERROR_ACCESS_DENIED, "Windows refused access to the mixer at " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        auto source = std::make_unique<StandInHidNodes>();
        auto usable = source->add ("\\\\?\\hid#mixer-a", 0x0102);
        auto held = source->add ("\\\\?\\hid#mixer-b", 0x0103);
        held->openError = c.error;
        WindowsHidPlatform platform (std::move (source));
        HidPlatform::setCurrent (&platform);

        const auto mixers = MixerList::collect();
        std::ostringstream out, json;
        const auto code = MixerList::print (mixers, false, out);
        MixerList::print (mixers, true, json);
        // Cleared before the assertions: a failing ASSERT returns from the test at once and
        // destroys the local platform, and the current pointer must not be left on it.
        HidPlatform::setCurrent (nullptr);

        ASSERT_EQ (mixers.size(), 2u);
        // One mixer that opens is enough for this code, even with a refused one beside it.
        EXPECT_EQ (code, MixerList::usable);

        const auto text = out.str();
        EXPECT_NE (text.find (std::string (c.says) + held->info.path), std::string::npos) << text;
        // Version 0x0102 is printed by its hex digits, as 1.02.
        EXPECT_NE (text.find (usable->info.path + "  0xfff0:0x0037  version 1.02  ok"), std::string::npos) << text;

        for (const auto* linuxWord : { "udev", "setfacl", "rules.d", "sudo" })
        {
            EXPECT_EQ (text.find (linuxWord), std::string::npos) << text;
            EXPECT_EQ (json.str().find (linuxWord), std::string::npos) << json.str();
        }
    }
}
