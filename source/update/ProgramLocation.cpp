#include "update/ProgramLocation.h"

#if JUCE_LINUX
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

#else
#include <dlfcn.h>

juce::File ProgramLocation::getExecutableFile()
{
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&ProgramLocation::getExecutableFile), &info) == 0 || info.dli_fname == nullptr)
        return {};

    return juce::File::getCurrentWorkingDirectory()
        .getChildFile (juce::CharPointer_UTF8 (info.dli_fname))
        .getLinkedTarget();
}
#endif
