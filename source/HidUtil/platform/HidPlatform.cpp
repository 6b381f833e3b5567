#include "HidPlatform.h"
#include "LinuxHidPlatform.h"
#include <juce_events/juce_events.h>
#include <atomic>

namespace
{
    std::atomic<HidPlatform*> installedPlatform { nullptr };
}

HidPlatform& HidPlatform::getCurrent()
{
    // Read on the transfer thread too (every write goes through here).
    if (auto* installed = installedPlatform.load())
        return *installed;

    return *LinuxHidPlatform::getInstance();
}

void HidPlatform::setCurrent (HidPlatform* platform)
{
    installedPlatform = platform;
}
