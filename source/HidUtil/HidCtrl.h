#pragma once

#include "HidUtil/HidHandler.h"
#include "HidUtil/UpdateProtocol.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <string>

class HidUtil;

//==============================================================================
/** The device controller: owns the HidUtil, keeps a snapshot of the device
    state for its owner and passes each device event on to the owner's handler.
    Output reports go out only while a device is attached.
*/
class HidCtrl : public HidHandler
{
public:
    HidCtrl();

    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;
    void accessCallBack() override;
    virtual ~HidCtrl();

    /** With a node, only the device there is ever taken ("/dev/hidraw3", as a
        listing names it). */
    bool initialize (HidHandler* handler, int deviceType, const std::string& node = {});

    /** When no device is attached: takes one that is present already, as
        initialize does (no matchingCallBack); true when one is attached
        afterwards. Message thread. */
    bool takePresent();
    bool setData (uint8_t* data, unsigned length);
    void finalize();

    bool deviceOutput (uint8_t* data, unsigned length);
    bool deviceMatching();
    int deviceVersion();
    unsigned deviceInput (uint8_t* dst, unsigned length);

    HidHandler* handler = nullptr;
    HidUtil* hidUtil = nullptr;

    // Written by setData on the transfer thread and by the callbacks on the
    // message thread, hence atomic; 0 none, 1 attached, 2 attached and written to.
    std::atomic<int32_t> attachState { 0 };
    int32_t version = 0;
    uint8_t report[UpdateProtocol::reportSize] {};
    uint32_t reportLength = 0;

    // The node of a mixer that is present but that this user may not open;
    // empty when there is none. Message thread only.
    juce::String deniedNode;

private:
    void clearSnapshot();
    /** A device was just taken: its version, and no report yet. */
    void takeSnapshot();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidCtrl)
};
