/*
 * Makes the WindowsHidPlatform singleton the HID service that SystemHidPlatform::get() returns.
 */
#include "HidUtil/platform/SystemHidPlatform.h"
#include "HidUtil/native/windows/HidPlatformWindows.h"

HidPlatform& SystemHidPlatform::get() { return *WindowsHidPlatform::getInstance(); }
