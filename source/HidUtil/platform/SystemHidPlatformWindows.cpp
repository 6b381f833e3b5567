/*
 * Hands callers the one WindowsHidPlatform, which JUCE's singleton creates on demand.
 */
#include "HidUtil/platform/SystemHidPlatform.h"
#include "HidUtil/platform/WindowsHidPlatform.h"

HidPlatform& SystemHidPlatform::get() { return *WindowsHidPlatform::getInstance(); }
