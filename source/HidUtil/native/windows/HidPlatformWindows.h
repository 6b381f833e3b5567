#pragma once

#include "HidUtil/platform/NodeHidPlatform.h"
#include "HidUtil/native/windows/HidNodeWindows.h"
#include <juce_events/juce_events.h>

//==============================================================================
/** The HID service on Windows: SetupAPI and hid.dll through a node source,
    with device notifications on a message-only window for arrival and
    removal.

    Every event reaches the device logic on the message thread: arrivals and
    removals come as window messages, and input reports, which a reader
    thread per scheduled device collects with overlapped reads, wait in a
    queue whose wake-up is a message posted to the same window. A report
    still queued when its device is let go is dropped.

    Windows makes a node of each top-level collection. Only the mixer's
    node whose reports are the protocol's 64 bytes is opened; its other
    collections (a keyboard's, which Windows keeps for itself) and every
    other HID device are never opened for reading or writing. A mixer node
    that can be opened is held open (no reader thread) so that it can be
    written to as soon as it is announced, and no other program may open it
    for writing meanwhile. One that cannot be opened because access is
    denied or another program holds it, while the device is still there, is
    neither listed nor announced: it is reported as denied (getDeniedNode,
    the access callback, and a word on standard error) and tried again every
    second. One that fails to open for another reason is tried again for a
    few seconds, unannounced.

    A failed read on the held device counts as its removal, so a removal that
    no notification told of is noticed too; so does a write that fails because
    the device has gone, or that fails as a gone device's writes do while
    the system no longer has the device. Output reports go out padded to the
    device's output report length, report id first, as Windows demands.
*/
class WindowsHidPlatform final : public NodeHidPlatform,
                                 private WindowsHidNodeSource::Listener,
                                 private juce::Timer,
                                 private juce::DeletedAtShutdown
{
public:
    WindowsHidPlatform();
    /** With the nodes of another source: the tests' stand-in nodes. */
    explicit WindowsHidPlatform (std::unique_ptr<WindowsHidNodeSource> source);
    ~WindowsHidPlatform() override;

    void buildDeviceList() override;
    void releaseManager() override;

    /** How long one output report may take to go out before it is given up. */
    static constexpr int writeLimitMs = 2000;

    /** Why a node could not be opened, for standard error. */
    static juce::String describeOpenError (uint32_t error);

    JUCE_DECLARE_SINGLETON (WindowsHidPlatform, false)

private:
    class WindowsDevice;

    struct Unopened
    {
        juce::String path;
        juce::uint32 until;
    };

    void openManager() override;
    bool startReader (Device& device) override;
    void retryDenied() override;
    void checkPresence (Device& device) override;
    void timerCallback() override;

    void nodesChanged() override;
    void woken (uintptr_t tag) override;
    void scan (bool announceArrivals);
    Access openDevice (const HidNodeInfo& info, DevicePtr& opened);
    void noteDenied (const juce::String& path, int32_t vendorId, int32_t productId, uint32_t error);
    void noteUnopened (const juce::String& path);
    void forgetUnopened (const juce::String& path);
    static bool isMixerNode (const HidNodeInfo& info);

    const std::unique_ptr<WindowsHidNodeSource> nodes;

    // Mixers present that failed to open for a passing reason, tried again
    // until they open, go or their time is up. Message thread only.
    std::vector<Unopened> unopened;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowsHidPlatform)
};
