#pragma once

#include "HidUtil/HidHandler.h"
#include "HidUtil/platform/HidPlatform.h"
#include "ProductFacts.h"
#include <juce_events/juce_events.h>
#include <atomic>

/** The maker's USB vendor id, which every candidate device must report
    (defined with the other product facts, as the udev rule is). */
constexpr int32_t HidVendorId = ProductFacts::usbVendorId;

//==============================================================================
/** Finds the mixer in update mode among the HID devices, holds it, follows its
    removal, receives its input reports and writes its output reports.
    Only one instance is active in the process at a time.
*/
class HidUtil
{
public:
    HidUtil();
    virtual ~HidUtil();

    bool initialize (HidHandler* handler, int deviceType);
    bool deviceMatching();
    int deviceVersion();
    unsigned deviceInput (uint8_t* dst, unsigned length);
    bool deviceOutput (uint8_t* data, unsigned length);
    void finalize();

    /** From now on only the device at this node ("/dev/hidraw3", as
        listMixers names it) is taken; empty: any. Before deviceMatching. */
    void setNode (const std::string& node);

    /** Where the held device is found, as listMixers names it; empty when none is held. */
    std::string deviceNode();

    /** The node of a present mixer that this user may not open, or empty
        (with setNode: only that node). */
    std::string deniedNode();

    /** When no device is held: takes the first matching device among those
        present now (its arrival was told and passed over while another was
        held), without announcing it; the device that was just let go is not
        among them. True when a device is held afterwards. Message thread. */
    bool takePresent();

    /** A mixer present now, as a listing shows it. */
    struct Listed
    {
        std::string node;
        int32_t vendorId = 0, productId = 0;
        int version = 0; // as deviceVersion gives it
        bool permitted = true; // false: present, but this user may not open it
        HidDenial denial = HidDenial::accessRefused; // why not, when not permitted
    };

    /** Every mixer of this instance's device type present now, in list
        order, then every one this user may not open. */
    std::vector<Listed> listMixers();

    /** The release number's four hexadecimal digits read as decimal ones. */
    static int versionOf (int32_t releaseNumber);

    bool checkID (HidDeviceRef candidate);
    bool deviceRemoval();
    void registerDeviceMatching();

    static void Handle_DeviceMatchingCallback (void* context, int result, void* sender, HidDeviceRef candidate);
    static void Handle_IOHIDDeviceRemovalCallback (void* context, int result, void* sender);
    static void Handle_IOHIDDeviceIOHIDReportCallback (void* context,
                                                       int result,
                                                       void* sender,
                                                       int type,
                                                       uint32_t reportID,
                                                       uint8_t* report,
                                                       long reportLength);
    static void Handle_AccessCallback (void* context);

    static HidUtil* m_pinstance;

private:
    bool letGo (bool mayDefer);
    void releaseDevice();
    void finishLetGo();
    /** A device is held and not on its way out. Message thread. */
    bool holdsDevice() const noexcept;

    HidHandler* handler = nullptr;
    int32_t deviceType = 0;
    HidDeviceRef device = nullptr;
    uint8_t* reportBuffer = nullptr;
    uint32_t reportLength = 0;
    bool matchingRegistered = false;
    bool wasActivated = false;
    std::string onlyNode;

    // A write on the transfer thread can overlap a removal on the message
    // thread: the held reference is only changed under this lock, and a write
    // holds it, so a write never reaches a device that has been let go. A
    // removal that finds it taken marks the device as going (no write starts
    // on it, no event of it counts) and lets it go once the write is back.
    juce::CriticalSection deviceLock;
    std::atomic<bool> letGoPending { false };
    juce::WeakReference<HidUtil> selfRef;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HidUtil)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidUtil)
};
