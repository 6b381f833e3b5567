#pragma once

class HidPlatform;

//==============================================================================
/** The operating system's own HID service, one implementation per platform. */
struct SystemHidPlatform
{
    static HidPlatform& get();
};
