/*
 * Checks a tool's arguments against a table of known options and keeps what was given as parallel
 * lists of names and values, which the getters read by index. parse has to run first; until then
 * the getters find nothing and return their fallbacks. Bad input ends in fail, which throws
 * through JUCE's console application, so the code after a failed check runs only for good input.
 */
#include "CommandLineOptions.h"

CommandLineOptions::CommandLineOptions (juce::String name, std::vector<Option> knownOptions)
    : programName (std::move (name))
    , known (std::move (knownOptions))
{
}

void CommandLineOptions::fail (const juce::String& problem) const
{
    juce::ConsoleApplication::fail (programName + ": " + problem + " (try --help)", usageError);
}

const CommandLineOptions::Option* CommandLineOptions::find (const juce::String& name) const
{
    for (auto& option : known)
        if (option.name == name)
            return &option;

    return nullptr;
}

void CommandLineOptions::parse (const juce::ArgumentList& args, int first, int maxPlain)
{
    for (int i = first; i < args.size(); ++i)
    {
        const auto text = args[i].text;

        if (! text.startsWith ("-") || text == "-")
        {
            if (plain.size() >= maxPlain)
                fail ("unexpected argument '" + text + "'");

            plain.add (text);
            continue;
        }

        const auto name = text.upToFirstOccurrenceOf ("=", false, false);
        const auto* option = find (name);

        if (option == nullptr)
            fail ("unknown option '" + name + "'");

        if (option->valueName.isEmpty())
        {
            if (text.contains ("="))
                fail ("option '" + name + "' takes no value");

            names.add (name);
            // A flag stores an empty value too: names and values must grow together, as the
            // getters use one index for both.
            values.add ({});
            continue;
        }

        juce::String value;

        // The next argument is taken as it stands, even with a leading dash, so "--name -5" gives
        // "-5", and ++i keeps the loop from reading it again. "--name=" gives an empty value, not
        // a missing one.
        if (text.contains ("="))
            value = text.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < args.size())
            value = args[++i].text;
        else
            fail ("option '" + name + "' needs a value (" + option->valueName + ")");

        names.add (name);
        values.add (value);
    }
}

bool CommandLineOptions::contains (const juce::String& name) const { return names.contains (name); }

juce::String CommandLineOptions::getValue (const juce::String& name, const juce::String& fallback) const
{
    // Searched from the end, so a repeated option takes its last value: "--busy 1 --busy 3" gives
    // "3".
    for (int i = names.size(); --i >= 0;)
        if (names[i] == name)
            return values[i];

    return fallback;
}

juce::StringArray CommandLineOptions::getValues (const juce::String& name) const
{
    juce::StringArray result;

    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name)
            result.add (values[i]);

    return result;
}

int CommandLineOptions::getInt (const juce::String& name, int fallback, int min, int max) const
{
    // The fallback skips the range check, so a caller can pass one outside [min, max] to mark an
    // option that was not given.
    if (! contains (name))
        return fallback;

    const auto text = getValue (name);
    const auto digits = text.startsWith ("-") ? text.substring (1) : text;

    // Ten digits or more could overflow an int; none of the ranges needs them.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        fail ("option '" + name + "' needs a whole number, not '" + text + "'");

    const auto value = text.getIntValue();

    if (value < min || value > max)
        fail ("option '" + name + "' must be between " + juce::String (min) + " and " + juce::String (max) + ", not "
              + text);

    return value;
}

juce::String CommandLineOptions::describe() const
{
    juce::String text;

    for (auto& option : known)
    {
        const auto left = "  " + option.name + (option.valueName.isEmpty() ? juce::String() : " " + option.valueName);
        // The extra space keeps a gap before the description when the left part fills the 26
        // columns.
        text << (left + " ").paddedRight (' ', 26) << option.description << "\n";
    }

    return text;
}
