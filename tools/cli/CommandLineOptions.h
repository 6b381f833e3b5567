#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** The options a command-line tool takes, read from a juce::ArgumentList:
    "--name value" or "--name=value" for options with a value, "--name" for
    flags, and plain arguments in order. Anything else fails through
    juce::ConsoleApplication::fail with the argument named and usageError.
*/
class CommandLineOptions final
{
public:
    static constexpr int usageError = 2;

    struct Option
    {
        juce::String name; // with the dashes: "--version"
        juce::String valueName; // empty for a flag
        juce::String description;
    };

    /** programName leads every error message. */
    CommandLineOptions (juce::String programName, std::vector<Option> known);

    /** Reads the arguments from index first on; fails on an unknown option,
        a missing value, or more plain arguments than maxPlain. */
    void parse (const juce::ArgumentList& args, int first, int maxPlain = 0);

    bool contains (const juce::String& name) const;
    /** The last value given for the option, or fallback. */
    juce::String getValue (const juce::String& name, const juce::String& fallback = {}) const;
    /** Every value given for the option, in order. */
    juce::StringArray getValues (const juce::String& name) const;
    /** The last value as a whole number in [min, max]; fails otherwise. */
    int getInt (const juce::String& name, int fallback, int min, int max) const;

    const juce::StringArray& getPlainArguments() const noexcept { return plain; }

    /** One line per option, for the help text. */
    juce::String describe() const;

private:
    const Option* find (const juce::String& name) const;

    void fail (const juce::String& problem) const;

    juce::String programName;
    std::vector<Option> known;
    juce::StringArray names, values, plain;

    JUCE_DECLARE_NON_COPYABLE (CommandLineOptions)
};
