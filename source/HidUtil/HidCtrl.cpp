/*
 * Sits between a HidUtil and the owner's handler: each device event first updates the snapshot
 * here and is then passed on, so the owner reads current values inside its callback. A device
 * found by initialize or takePresent is recorded without an event. Writes through setData depend
 * on attachState, which the transfer thread and the message thread share.
 */
#include "HidUtil/HidCtrl.h"
#include "HidUtil/HidUtil.h"
#include <cstring>

HidCtrl::HidCtrl() = default;

HidCtrl::~HidCtrl() { finalize(); }

void HidCtrl::clearSnapshot()
{
    // Cleared first, so that setData refuses from here on.
    attachState = 0;
    version = 0;
    std::memset (report, 0, sizeof (report));
    reportLength = 0;
}

bool HidCtrl::initialize (HidHandler* newHandler, int deviceType, const std::string& node)
{
    handler = newHandler;
    hidUtil = new HidUtil();
    clearSnapshot();

    // Events come to this object, not straight to the owner. This fails while another HidUtil is
    // active.
    if (! hidUtil->initialize (this, deviceType))
    {
        finalize();
        return false;
    }

    // The node has to be set before deviceMatching, which already tests candidates against it.
    hidUtil->setNode (node);
    attachState = hidUtil->deviceMatching() ? 1 : 0;

    if (attachState != 0)
        takeSnapshot();

    // Success means the link is up, even with no device attached.
    deniedNode = hidUtil->deniedNode();
    return true;
}

bool HidCtrl::takePresent()
{
    if (hidUtil == nullptr)
        return false;

    if (attachState != 0)
        return true;

    if (! hidUtil->takePresent())
        return false;

    attachState = 1;
    takeSnapshot();
    return true;
}

void HidCtrl::takeSnapshot()
{
    version = hidUtil->deviceVersion();
    std::memset (report, 0, sizeof (report));
    reportLength = hidUtil->deviceInput (report, sizeof (report));
}

bool HidCtrl::setData (uint8_t* data, unsigned length)
{
    // Mark the device as written to only while it is still attached: a removal
    // on the message thread may set the state to 0 at any moment, and must win.
    auto state = attachState.load();

    do
    {
        // A failed exchange reloads state, so a removal in between ends the loop here.
        if (state == 0)
            return false;
    } while (! attachState.compare_exchange_weak (state, 2));

    return hidUtil != nullptr && hidUtil->deviceOutput (data, length);
}

void HidCtrl::finalize()
{
    // Dropped first, so the owner hears nothing during teardown.
    handler = nullptr;

    if (hidUtil != nullptr)
    {
        hidUtil->finalize();
        delete hidUtil;
        hidUtil = nullptr;
    }
}

// Bypasses attachState, unlike setData, and needs a successful initialize before it.
bool HidCtrl::deviceOutput (uint8_t* data, unsigned length) { return hidUtil->deviceOutput (data, length); }

bool HidCtrl::deviceMatching() { return hidUtil->deviceMatching(); }

// Release number 0x0123 gives 123; no device gives 0.
int HidCtrl::deviceVersion() { return hidUtil->deviceVersion(); }

unsigned HidCtrl::deviceInput (uint8_t* dst, unsigned length)
{
    if (dst == nullptr || length == 0)
        return 0;

    std::memset (dst, 0, length);
    return hidUtil->deviceInput (dst, length);
}

//==============================================================================
void HidCtrl::removalCallBack()
{
    clearSnapshot();

    if (handler != nullptr)
        handler->removalCallBack();
}

void HidCtrl::matchingCallBack()
{
    attachState = 1;
    version = hidUtil->deviceVersion();
    std::memset (report, 0, sizeof (report));
    reportLength = hidUtil->deviceInput (report, sizeof (report));

    if (handler != nullptr)
        handler->matchingCallBack();
}

void HidCtrl::inputCallBack()
{
    uint8_t temp[UpdateProtocol::reportSize] {};
    auto n = hidUtil->deviceInput (temp, sizeof (temp));

    // Only n bytes are replaced, so readers must go by reportLength.
    std::memcpy (report, temp, n);
    reportLength = n;

    if (handler != nullptr)
        handler->inputCallBack();
}

void HidCtrl::accessCallBack()
{
    deniedNode = hidUtil != nullptr ? juce::String (hidUtil->deniedNode()) : juce::String();

    if (handler != nullptr)
        handler->accessCallBack();
}
