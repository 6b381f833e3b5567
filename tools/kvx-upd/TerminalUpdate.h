#pragma once

#include "HidUtil/HidHandler.h"
#include "HidUtil/HidUtil.h"
#include "update/Transfer.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>

class HidCtrl;

//==============================================================================
/** The transfer's host in a terminal: the window's part without the window.
    It holds the mixer through the same device controller, hands its events
    to the transfer as the window does, and runs the transfer on its own
    worker. Device events arrive on the message thread, which the caller runs.
*/
class TerminalUpdate final : private HidHandler, private Transfer::Host, private juce::Thread
{
public:
    /** With a node, only the mixer there is taken ("/dev/hidraw3", as
        `kvx-upd list` names it). */
    explicit TerminalUpdate (const Transfer::Announcement& announcement,
                             TransferTimeouts timeouts = {},
                             const juce::String& node = {});
    ~TerminalUpdate() override;

    /** Message thread. A mixer is held; its version (major × 100 + minor) and node. */
    bool isAttached() const;
    int getMixerVersion() const;
    juce::String getMixerNode() const;
    /** Message thread. Every mixer present now, held or not, denied or not. */
    std::vector<HidUtil::Listed> getMixers() const;
    /** Message thread. The node of a mixer this user may not open, or empty. */
    juce::String getDeniedNode() const;

    /** Message thread. Starts the transfer once; observer may be null. */
    void start (Transfer::Observer* observer);

    /** Any thread. Ends the transfer as quitting the window does, and waits for it.
        A report write the operating system holds may still be under way:
        the destructor waits for it, since only its return can end it. */
    void stop();

    /** SEQ_COMPLETE or SEQ_ERROR once the transfer has ended, else -1. */
    int getEndState() const noexcept { return endState; }
    /** 0..1, from the mixer's replies. */
    double getProgress() const noexcept { return progress; }

private:
    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;

    bool writeReport (uint8_t* report) override;
    void requestSequence (int sequence) override;
    void setProgress (double value) override;
    void run() override;

    const Transfer::Announcement announcement;
    Transfer transfer;
    std::unique_ptr<HidCtrl> hidCtrl;
    Transfer::Observer* observer = nullptr;
    std::atomic<bool> started { false };
    std::atomic<int> endState { -1 };
    std::atomic<double> progress { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TerminalUpdate)
};
