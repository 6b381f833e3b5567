#include "SystemHidPlatform.h"
#include "NoDevicesHidPlatformWindows.h"

HidPlatform& SystemHidPlatform::get()
{
    static NoDevicesHidPlatform platform;
    return platform;
}
