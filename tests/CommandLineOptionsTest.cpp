/*
 * Parses short argument lists against three known options and checks the values read, the exit
 * status and the error text. The tests that parse go through run, where a refusal leaves the
 * parser as an exception and comes back as a status with captured output. Accepted and refused
 * lines can so be checked in the same way. The last test looks at the help text alone and parses
 * nothing.
 */
#include "CommandLineOptions.h"
#include <gtest/gtest.h>

// The option reader of kvx-upd and kvx-demo: what it accepts, and that every
// refusal names the argument at fault.

namespace
{
    std::vector<CommandLineOptions::Option> known()
    {
        // The middle field names the value; left empty, it makes the option a flag that takes
        // none.
        return { { "--flag", {}, "a flag" }, { "--size", "N", "a number" }, { "--file", "FILE", "repeatable" } };
    }

    struct Outcome
    {
        // Neither success (0) nor a status a test expects, so an outcome that was never filled in
        // cannot pass.
        int status = -1;
        std::string error;
    };

    // Runs check only if parse accepted the arguments. A refusal raised inside check, as by
    // getInt, is caught and reported in the same way.
    template <typename Fn>
    Outcome run (const juce::StringArray& args, int maxPlain, Fn&& check)
    {
        CommandLineOptions options ("tool", known());
        testing::internal::CaptureStderr();
        Outcome outcome;
        outcome.status = juce::ConsoleApplication::invokeCatchingFailures (
            [&]
            {
                options.parse (juce::ArgumentList ("tool", args), 0, maxPlain);
                check (options);
                return 0;
            });
        // Ends the capture begun above; googletest allows one stderr capture at a time, so each
        // run must close its own.
        outcome.error = testing::internal::GetCapturedStderr();
        return outcome;
    }

    struct RefusalCase
    {
        const char* name;
        juce::StringArray args;
        const char* named; // the error must contain this
    };
} // namespace

TEST (CommandLineOptions, ReadsFlagsValuesInBothFormsRepeatsAndPlainArguments)
{
    // "out.bin" is the one plain argument that maxPlain allows. --size comes twice, as 12 and as
    // -3, which also shows that a minus sign after "=" belongs to the value.
    const auto outcome = run ({ "out.bin", "--flag", "--size", "12", "--file", "a", "--file=b", "--size=-3" },
                              1,
                              [] (const CommandLineOptions& o)
                              {
                                  EXPECT_TRUE (o.contains ("--flag"));
                                  EXPECT_EQ (o.getInt ("--size", 0, -5, 20), -3); // the last one counts
                                  EXPECT_EQ (o.getValues ("--file"), juce::StringArray ({ "a", "b" }));
                                  EXPECT_EQ (o.getPlainArguments(), juce::StringArray ({ "out.bin" }));
                                  // The default 7 lies outside the range 0 to 1 and is still
                                  // returned: the range binds values that were given, not the
                                  // default.
                                  EXPECT_EQ (o.getInt ("--missing", 7, 0, 1), 7);
                              });

    EXPECT_EQ (outcome.status, 0) << outcome.error;
}

TEST (CommandLineOptions, AValueThatLooksLikeAnOptionIsStillTheValue)
{
    // --file needs a value and takes the next argument whatever it looks like, so --flag is used
    // up and does not count as set.
    const auto outcome = run ({ "--file", "--flag" },
                              0,
                              [] (const CommandLineOptions& o)
                              {
                                  EXPECT_EQ (o.getValue ("--file"), "--flag");
                                  EXPECT_FALSE (o.contains ("--flag"));
                              });
    EXPECT_EQ (outcome.status, 0) << outcome.error;
}

TEST (CommandLineOptions, RefusesWithTheArgumentNamedAndTheUsageStatus)
{
    // 21 is just above the upper limit of 20. 99999999999 is beyond a 32-bit int, whose largest
    // value is 2147483647, and must be refused by name, not wrapped into some other number.
    const RefusalCase cases[] = {
        { "unknown option", { "--frobnicate" }, "'--frobnicate'" },
        { "unknown option with value", { "--colour=red" }, "'--colour'" },
        { "single dash", { "-x" }, "'-x'" },
        { "missing value", { "--size" }, "'--size' needs a value" },
        { "value for a flag", { "--flag=1" }, "'--flag' takes no value" },
        { "too many plain arguments", { "one", "two" }, "'two'" },
        { "not a number", { "--size", "12abc" }, "'12abc'" },
        { "number too large", { "--size", "21" }, "between -5 and 20" },
        { "number that would overflow", { "--size", "99999999999" }, "'99999999999'" },
    };

    for (auto& c : cases)
    {
        // The limits -5 and 20 are known to getInt alone, so the range cases need this call; its
        // result does not matter. One plain argument is allowed, which makes "two" the one at
        // fault.
        const auto outcome = run (c.args, 1, [] (const CommandLineOptions& o) { o.getInt ("--size", 0, -5, 20); });

        EXPECT_EQ (outcome.status, CommandLineOptions::usageError) << c.name;
        EXPECT_NE (outcome.error.find ("tool: "), std::string::npos) << c.name << ": " << outcome.error;
        EXPECT_NE (outcome.error.find (c.named), std::string::npos) << c.name << ": " << outcome.error;
    }
}

TEST (CommandLineOptions, DescribesEveryOption)
{
    CommandLineOptions options ("tool", known());
    const auto text = options.describe();

    for (auto& option : known())
        EXPECT_TRUE (text.contains (option.name) && text.contains (option.description)) << option.name;

    // The value's name must stand right behind its option, so that the user sees what to type.
    EXPECT_TRUE (text.contains ("--size N"));
}
