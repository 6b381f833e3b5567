#include "SystemHidPlatform.h"
#include "WindowsHidPlatform.h"

HidPlatform& SystemHidPlatform::get() { return *WindowsHidPlatform::getInstance(); }
