/*
 * Turns a POSIX locale name into the hyphenated form that language codes are matched against. The
 * encoding and modifier are cut off, the rest is split into parts, and each part gets its
 * conventional case. Chinese with a region then gains a script, because its codes differ by
 * script.
 */
#include "resources/PreferredLanguages.h"

namespace
{
    bool isAlpha (const juce::String& s)
    {
        return s.isNotEmpty() && s.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    }

    bool isRegion (const juce::String& s)
    {
        // Two letters or three digits, so both "CA" and "419" count.
        return (s.length() == 2 && isAlpha (s)) || (s.length() == 3 && s.containsOnly ("0123456789"));
    }

    // Chinese names its script, not its region, in the codes the tables are
    // keyed by; a POSIX locale carries only the region.
    juce::String chineseScriptOf (const juce::String& region)
    {
        if (region == "CN" || region == "SG")
            return "Hans";

        if (region == "TW" || region == "HK" || region == "MO")
            return "Hant";

        return {};
    }
} // namespace

//==============================================================================
juce::String PreferredLanguages::canonicalise (const juce::String& posixLocale)
{
    // "language_REGION.encoding@modifier": only language and region matter.
    auto name = posixLocale.trim().upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);

    // Tested after the cut, so "C.UTF-8" is also empty here.
    if (name.isEmpty() || name == "C" || name == "POSIX")
        return {};

    // Hyphens and underscores split alike, so an identifier already in canonical form passes
    // through unchanged.
    auto parts = juce::StringArray::fromTokens (name.replaceCharacter ('_', '-'), "-", {});
    parts.removeEmptyStrings();

    if (parts.isEmpty())
        return {};

    parts.set (0, parts[0].toLowerCase());

    for (int i = 1; i < parts.size(); ++i)
    {
        if (parts[i].length() == 4 && isAlpha (parts[i]))
            parts.set (i, parts[i].substring (0, 1).toUpperCase() + parts[i].substring (1).toLowerCase());
        else if (isRegion (parts[i]))
            parts.set (i, parts[i].toUpperCase());
    }

    // "zh_HK.UTF-8" arrives as "zh", "HK" and leaves as "zh-Hant-HK". With a script already
    // second, as in "zh-Hant-TW", isRegion fails and nothing is inserted twice. This relies on the
    // upper-casing above, since chineseScriptOf compares exactly.
    if (parts[0] == "zh" && parts.size() > 1 && isRegion (parts[1]))
    {
        const auto script = chineseScriptOf (parts[1]);

        if (script.isNotEmpty())
            parts.insert (1, script);
    }

    return parts.joinIntoString ("-");
}
