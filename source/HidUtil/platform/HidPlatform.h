#pragma once

#include <cstdint>
#include <string>
#include <vector>

//==============================================================================
/** Base of each platform's own device objects. HidUtil only passes references
    to it around; the platform that handed one out owns it. */
struct HidPlatformDevice
{
protected:
    HidPlatformDevice() = default;
    virtual ~HidPlatformDevice() = default;
};

/** An opaque reference to one HID device, owned by the platform layer. */
using HidDeviceRef = HidPlatformDevice*;

using HidMatchingCallback = void (*) (void* context, int result, void* sender, HidDeviceRef device);
using HidRemovalCallback = void (*) (void* context, int result, void* sender);
using HidReportCallback =
    void (*) (void* context, int result, void* sender, int type, uint32_t reportID, uint8_t* report, long reportLength);
using HidAccessCallback = void (*) (void* context);

/** Why a mixer that is present cannot be opened. */
enum class HidDenial
{
    accessRefused, // this user may not open it
    heldElsewhere // another program holds it
};

/** A present mixer that cannot be opened: its node and why. */
struct HidDeniedNode
{
    std::string node;
    HidDenial why = HidDenial::accessRefused;
};

//==============================================================================
/** The operating system's HID service, reduced to the operations the device
    logic in HidUtil needs. HidUtil is its only caller.

    Only devices with the mixer's ids (isMixer) are ever opened, listed or
    announced; every other HID device stays untouched.

    Every callback is delivered on the message thread, one at a time and in
    order. A device's callbacks only arrive between scheduleDevice() and
    unscheduleDevice(), and never once its callbacks were withdrawn.

    A device reference stays valid while it is in the device list or while a
    callback or schedule is registered on it, even after the device itself has
    gone away.

    setReport() is the only operation that may be called from another thread.
*/
class HidPlatform
{
public:
    virtual ~HidPlatform() = default;

    static constexpr int outputReportType = 1;

    /** Builds the list of every HID device present now, ordered by ascending
        bus location. Creates and opens the shared manager first if needed. */
    virtual void buildDeviceList() = 0;
    virtual HidDeviceRef getFirstDevice() = 0;
    virtual HidDeviceRef getNextDevice (HidDeviceRef device) = 0;
    virtual void releaseDeviceList() = 0;

    /** Device descriptor values; 0 when the property is missing. */
    virtual int32_t getVendorId (HidDeviceRef device) = 0;
    virtual int32_t getProductId (HidDeviceRef device) = 0;
    virtual int32_t getVersionNumber (HidDeviceRef device) = 0;
    /** Where the device is found ("/dev/hidraw3"), for a listing; may be empty. */
    virtual std::string getNodeName (HidDeviceRef) { return {}; }
    /** Whether two node names name the same node. */
    virtual bool sameNode (const std::string& a, const std::string& b) { return a == b; }

    /** Builds the device list again from the devices found present so far
        (listed or announced), in list order: nothing new is looked for or
        opened, so a device that was just lost is not taken up again. */
    virtual void buildPresentList() { buildDeviceList(); }

    /** Arrival of any HID device; a null callback withdraws it. */
    virtual void registerDeviceMatchingCallback (HidMatchingCallback callback, void* context) = 0;
    /** From now on the manager's callbacks run on the message thread. */
    virtual void scheduleManager() = 0;

    virtual void registerRemovalCallback (HidDeviceRef device, HidRemovalCallback callback, void* context) = 0;
    /** Each input report is written (up to size bytes) into buffer, then the
        callback runs with the report's full length as its last argument. */
    virtual void registerInputReportCallback (HidDeviceRef device,
                                              uint8_t* buffer,
                                              long size,
                                              HidReportCallback callback,
                                              void* context) = 0;
    virtual void scheduleDevice (HidDeviceRef device) = 0;
    virtual void unscheduleDevice (HidDeviceRef device) = 0;

    /** A synchronous write of one report. With report id 0 the data is the
        whole report. Returns 0 on success. May be called from any thread. */
    virtual int setReport (HidDeviceRef device,
                           int reportType,
                           uint32_t reportID,
                           const uint8_t* data,
                           long length) = 0;

    /** Gives up the shared manager (the last user has gone). */
    virtual void releaseManager() = 0;

    /** The node of a present device with these ids that this user may not
        open (no permission), or empty when there is none. Such a device is
        neither listed nor announced until it can be opened. */
    virtual std::string getDeniedNode (int32_t vendorId, int32_t productId) = 0;
    /** Every such device, with why it cannot be opened. */
    virtual std::vector<HidDeniedNode> getDeniedNodes (int32_t vendorId, int32_t productId);
    /** Called on the message thread whenever a denied node appears, goes, or
        becomes openable; a null callback withdraws it. */
    virtual void registerAccessCallback (HidAccessCallback callback, void* context) = 0;

    /** The ids this tool looks for: the maker's vendor id with one of the
        product ids of HidDeviceType. */
    static bool isMixer (int32_t vendorId, int32_t productId);

    /** Whether a node with the mixer's ids is the one that speaks the
        protocol: a device may offer other collections (a keyboard's, say)
        beside it, each a node of its own on Windows. Sizes of -1 are not
        known and do not rule a node out. */
    static bool speaksProtocol (int inputReportSize, int outputReportSize);

    //==============================================================================
    /** The platform in use: the operating system's own unless one was installed. */
    static HidPlatform& getCurrent();

    /** Installs a platform (a simulated one in tests), or restores the
        operating system's with nullptr. Not owned. */
    static void setCurrent (HidPlatform* platform);
};
