#include "SystemHidPlatform.h"
#include "LinuxHidPlatform.h"

HidPlatform& SystemHidPlatform::get() { return *LinuxHidPlatform::getInstance(); }
