#include "HidUtil/platform/HidPlatform.h"
#include "HidUtil/platform/SystemHidPlatform.h"
#include "HidUtil/UpdateProtocol.h"
#include "ProductFacts.h"
#include "resources/Table.h"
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

    return SystemHidPlatform::get();
}

void HidPlatform::setCurrent (HidPlatform* platform) { installedPlatform = platform; }

std::vector<HidDeniedNode> HidPlatform::getDeniedNodes (int32_t vendorId, int32_t productId)
{
    const auto node = getDeniedNode (vendorId, productId);

    if (node.empty())
        return {};

    return { { node, HidDenial::accessRefused } };
}

bool HidPlatform::isMixer (int32_t vendorId, int32_t productId)
{
    // Product id 0 only marks the device-type table's entry for "no valid
    // package": no device with it is ever the mixer.
    if (vendorId != ProductFacts::usbVendorId || productId == 0)
        return false;

    for (auto product : HidDeviceType)
        if (product == productId)
            return true;

    return false;
}

bool HidPlatform::speaksProtocol (int inputReportSize, int outputReportSize)
{
    auto fits = [] (int size) { return size < 0 || size == UpdateProtocol::reportSize; };
    return fits (inputReportSize) && fits (outputReportSize);
}
