/*
 * Hands out the one LinuxHidPlatform, created on first use.
 */
#include "HidUtil/platform/SystemHidPlatform.h"
#include "HidUtil/native/linux/HidPlatformLinux.h"

HidPlatform& SystemHidPlatform::get() { return *LinuxHidPlatform::getInstance(); }
