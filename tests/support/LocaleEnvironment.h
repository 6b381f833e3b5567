/*
 * Copies four locale variables into a map, unsets them, applies the caller's pairs and replays the
 * map on destruction, so objects that overlap must be destroyed in reverse order.
 */
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

//==============================================================================
/** Sets the variables the preferred languages are read from for the length of
    a test, clearing the others, and puts every one back afterwards. */
class LocaleEnvironment final
{
public:
    using Values = std::vector<std::pair<const char*, const char*>>;

    LocaleEnvironment (std::initializer_list<Values::value_type> values = {})
        : LocaleEnvironment (Values (values))
    {
    }

    explicit LocaleEnvironment (const Values& values)
    {
        for (const auto* name : names)
        {
            // The text is copied because the pointer from getenv may not outlive the unsetenv
            // below.
            if (const char* value = std::getenv (name))
                saved[name] = value;

            ::unsetenv (name);
        }

        set (values);
    }

    ~LocaleEnvironment()
    {
        for (const auto* name : names)
        {
            const auto it = saved.find (name);

            // No entry means the variable was unset, which differs from set but empty, so it is
            // removed again.
            if (it != saved.end())
                ::setenv (name, it->second.c_str(), 1);
            else
                ::unsetenv (name);
        }
    }

    // Names passed here should come from the list below, since no others are restored.
    void set (const Values& values)
    {
        for (const auto& [name, value] : values)
            ::setenv (name, value, 1);
    }

private:
    static constexpr const char* names[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    std::map<std::string, std::string> saved;

    LocaleEnvironment (const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator= (const LocaleEnvironment&) = delete;
};
