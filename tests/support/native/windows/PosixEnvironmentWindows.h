#pragma once

// setenv and unsetenv as the tests use them, over the C runtime's _putenv_s.
#include <cstdlib>

inline int setenv (const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && std::getenv (name) != nullptr)
        return 0;

    return _putenv_s (name, value);
}

inline int unsetenv (const char* name) { return _putenv_s (name, ""); }
