#include "update/ProgramLocation.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

juce::File ProgramLocation::getExecutableFile()
{
    // The image the system loaded, not the folder the program was started from
    // nor the shortcut it was started through. Long paths need a longer buffer.
    std::vector<wchar_t> path (MAX_PATH);

    for (;;)
    {
        const auto length = GetModuleFileNameW (nullptr, path.data(), (DWORD) path.size());

        if (length == 0)
            return {};

        if (length < path.size())
            return juce::File (juce::String (path.data(), (size_t) length));

        if (path.size() >= 32768)
            return {};

        path.resize (path.size() * 2);
    }
}
