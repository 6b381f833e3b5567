#include "PreferredLanguages.h"

#include <cstdlib>

namespace
{
    bool isAlpha (const juce::String& s)
    {
        return s.isNotEmpty() && s.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    }

    bool isRegion (const juce::String& s)
    {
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

    juce::String getEnvironment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }
} // namespace

//==============================================================================
juce::String PreferredLanguages::canonicalise (const juce::String& posixLocale)
{
    // "language_REGION.encoding@modifier": only language and region matter.
    auto name = posixLocale.trim().upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);

    if (name.isEmpty() || name == "C" || name == "POSIX")
        return {};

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

    if (parts[0] == "zh" && parts.size() > 1 && isRegion (parts[1]))
    {
        const auto script = chineseScriptOf (parts[1]);

        if (script.isNotEmpty())
            parts.insert (1, script);
    }

    return parts.joinIntoString ("-");
}

#if JUCE_LINUX || JUCE_BSD

juce::StringArray PreferredLanguages::get()
{
    // The platform's message-language settings, most preferred first: the
    // LANGUAGE list, then the locale that messages would be shown in.
    juce::StringArray names;
    names.addTokens (getEnvironment ("LANGUAGE"), ":", {});

    for (auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
        names.add (getEnvironment (variable));

    juce::StringArray identifiers;

    for (const auto& name : names)
    {
        const auto identifier = canonicalise (name);

        if (identifier.isNotEmpty())
            identifiers.addIfNotAlreadyThere (identifier);
    }

    return identifiers;
}

#else
// Another platform reads its own preference here (on macOS, AppleLanguages).
#error "PreferredLanguages::get has no source of preferred languages on this platform"
#endif
