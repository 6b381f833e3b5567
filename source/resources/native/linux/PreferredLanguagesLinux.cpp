#include "resources/PreferredLanguages.h"

#include <cstdlib>

namespace
{
    juce::String getEnvironment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }
} // namespace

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
