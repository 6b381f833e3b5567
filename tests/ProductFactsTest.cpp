/*
 * Compares the udev rule, desktop entry and metainfo found at the KVX_GENERATED_ paths with the
 * constants in ProductFacts, so that a file and the code cannot drift apart unnoticed. Each test
 * reads its file anew, through the line readers at the top or as XML, and shares no state with the
 * others. The last test opens no file and holds the application's and JUCE's compiled-in strings
 * against the same constants.
 */
#include "ProductFacts.h"
#include "app/Application.h"
#include <gtest/gtest.h>

// The files generated for installation say what the code uses: the mixer's
// ids in the rule, the launcher and icon in the desktop entry, the version in
// the metainfo.

namespace
{
    // Lower case and padded to four digits, the form in which udev shows USB ids: 0x1a2 gives
    // "01a2".
    juce::String hex4 (int32_t id) { return juce::String::toHexString (id).paddedLeft ('0', 4); }

    juce::StringArray meaningfulLines (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.trim();
        // Comes after the trim, so that lines of nothing but spaces go too and an indented # still
        // counts as a comment.
        lines.removeEmptyStrings();

        // Runs backwards because removing a line shifts the ones after it.
        for (int i = lines.size(); --i >= 0;)
            if (lines[i].startsWith ("#"))
                lines.remove (i);

        return lines;
    }

    // Keys of the [Desktop Entry] group.
    juce::StringPairArray desktopEntry (const juce::File& file)
    {
        juce::StringPairArray keys;
        bool inGroup = false;

        for (auto& line : meaningfulLines (file))
        {
            // Another group's header ends the collecting, so a key of the same name further down
            // cannot replace this group's. The split is at the first =, which leaves any later
            // ones in the value.
            if (line.startsWith ("["))
                inGroup = line == "[Desktop Entry]";
            else if (inGroup && line.contains ("="))
                keys.set (line.upToFirstOccurrenceOf ("=", false, false),
                          line.fromFirstOccurrenceOf ("=", false, false));
        }

        return keys;
    }
} // namespace

TEST (ProductFacts, TheUdevRuleGrantsTheMixersHidrawNodeAndNothingElse)
{
    const auto lines = meaningfulLines (juce::File (KVX_GENERATED_RULE));

    const auto expected = "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" + hex4 (ProductFacts::usbVendorId)
                          + "\", ATTRS{idProduct}==\"" + hex4 (ProductFacts::usbProductId) + "\", TAG+=\"uaccess\"";

    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], expected);
}

TEST (ProductFacts, TheRuleIsGeneratedUnderTheNameTheToolTellsTheUser)
{
    // The permission line and the backend's message name the rule by this fact.
    EXPECT_EQ (juce::File (KVX_GENERATED_RULE).getFileName(), ProductFacts::udevRuleName);
    // udev reads only rule files that end this way.
    EXPECT_TRUE (juce::String (ProductFacts::udevRuleName).endsWith (".rules"));
}

TEST (ProductFacts, TheDesktopEntryStartsTheLauncherWithTheIcon)
{
    const auto entry = desktopEntry (juce::File (KVX_GENERATED_DESKTOP));

    EXPECT_EQ (entry["Type"], "Application");
    EXPECT_EQ (entry["Exec"], ProductFacts::installName);
    EXPECT_EQ (entry["Icon"], ProductFacts::desktopId);

    for (auto* key : { "Name", "Comment", "Categories", "Keywords" })
        EXPECT_TRUE (entry[key].isNotEmpty()) << key;
}

TEST (ProductFacts, TheMetainfoNamesTheDesktopEntryVersionAndMixer)
{
    const auto xml = juce::XmlDocument::parse (juce::File (KVX_GENERATED_METAINFO));
    ASSERT_NE (xml, nullptr);

    // Follows the first child of each name down the path, such as provides then binary. A step
    // that is not found leaves a null that the rest of the loop passes over, and the "(missing)"
    // returned makes the comparison fail with a readable value.
    auto text = [&] (const char* path)
    {
        auto* element = xml.get();

        for (auto& name : juce::StringArray::fromTokens (path, "/", {}))
            if (element != nullptr)
                element = element->getChildByName (name);

        return element != nullptr ? element->getAllSubText().trim() : juce::String ("(missing)");
    };

    EXPECT_EQ (text ("id"), ProductFacts::desktopId);
    EXPECT_EQ (text ("launchable"), juce::String (ProductFacts::desktopId) + ".desktop");
    EXPECT_EQ (text ("provides/binary"), ProductFacts::installName);
    // Kernel modalias strings write the ids in upper case, unlike the udev rule; d* accepts every
    // device release.
    EXPECT_EQ (text ("provides/modalias"),
               "usb:v" + hex4 (ProductFacts::usbVendorId).toUpperCase() + "p"
                   + hex4 (ProductFacts::usbProductId).toUpperCase() + "d*");

    auto* releases = xml->getChildByName ("releases");
    ASSERT_NE (releases, nullptr);
    ASSERT_NE (releases->getChildByName ("release"), nullptr);
    // Looks at the first release element only, so the current version has to stand at the top of
    // the list.
    EXPECT_EQ (releases->getChildByName ("release")->getStringAttribute ("version"), ProductFacts::applicationVersion);
}

TEST (ProductFacts, TheApplicationAndTheFrameworkUseTheSameNameAndVersion)
{
    EXPECT_STREQ (Application::applicationName, ProductFacts::applicationName);
    EXPECT_STREQ (Application::applicationVersion, ProductFacts::applicationVersion);
    EXPECT_STREQ (JUCE_APPLICATION_NAME_STRING, ProductFacts::applicationName);
    EXPECT_STREQ (JUCE_APPLICATION_VERSION_STRING, ProductFacts::applicationVersion);
}
