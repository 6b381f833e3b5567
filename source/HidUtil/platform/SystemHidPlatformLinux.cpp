/*
 * Makes the shared LinuxHidPlatform instance the HID service callers get.
 */
#include "HidUtil/platform/SystemHidPlatform.h"
#include "HidUtil/platform/LinuxHidPlatform.h"

HidPlatform& SystemHidPlatform::get() { return *LinuxHidPlatform::getInstance(); }
