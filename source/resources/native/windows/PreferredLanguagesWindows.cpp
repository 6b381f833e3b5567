#include "resources/PreferredLanguages.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

juce::StringArray PreferredLanguages::get()
{
    // The user's display languages, most preferred first, as a list of
    // NUL-terminated names ("fr-FR", "zh-CN", ...) ending in an empty one.
    ULONG count = 0, length = 0;

    if (! GetUserPreferredUILanguages (MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0)
        return {};

    std::vector<wchar_t> buffer (length);

    if (! GetUserPreferredUILanguages (MUI_LANGUAGE_NAME, &count, buffer.data(), &length))
        return {};

    juce::StringArray identifiers;

    for (const wchar_t* name = buffer.data(); *name != 0; name += wcslen (name) + 1)
    {
        // The same rule as for a locale name elsewhere: "zh-TW" is "zh-Hant-TW".
        const auto identifier = canonicalise (juce::String (name));

        if (identifier.isNotEmpty())
            identifiers.addIfNotAlreadyThere (identifier);
    }

    return identifiers;
}
