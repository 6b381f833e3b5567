#include "update/ProgramLocation.h"

#include <climits>
#include <unistd.h>

juce::File ProgramLocation::getExecutableFile()
{
    // The kernel's link to the image it started: neither the working folder
    // nor a symbolic link the program was started through counts.
    char path[PATH_MAX + 1] {};
    const auto length = readlink ("/proc/self/exe", path, PATH_MAX);

    if (length <= 0)
        return {};

    return juce::File (juce::String::fromUTF8 (path, (int) length));
}
