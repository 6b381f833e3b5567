#pragma once

#include "HidUtil/platform/HidPlatform.h"

//==============================================================================
/** What the device logic has registered on one device: its removal and
    input-report callbacks and whether it is scheduled. A withdrawn callback
    takes its context (and the input's buffer) with it.
*/
struct HidRegistrations
{
    void setRemoval (HidRemovalCallback callback, void* context) noexcept
    {
        removalCallback = callback;
        removalContext = callback != nullptr ? context : nullptr;
    }

    void setInput (uint8_t* reportBuffer, long size, HidReportCallback callback, void* context) noexcept
    {
        reportCallback = callback;
        reportContext = callback != nullptr ? context : nullptr;
        buffer = callback != nullptr ? reportBuffer : nullptr;
        bufferSize = callback != nullptr ? size : 0;
    }

    /** Anything registered keeps the device's reference valid. */
    bool hasRegistration() const noexcept
    {
        return removalCallback != nullptr || reportCallback != nullptr || scheduled;
    }

    bool scheduled = false;
    HidRemovalCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    HidReportCallback reportCallback = nullptr;
    void* reportContext = nullptr;
    uint8_t* buffer = nullptr;
    long bufferSize = 0;
};
