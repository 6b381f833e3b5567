#include "TerminalUpdate.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/UpdateProtocol.h"
#include "update/Sequence.h"

TerminalUpdate::TerminalUpdate (const Transfer::Announcement& toAnnounce,
                                TransferTimeouts timeouts,
                                const juce::String& node)
    : juce::Thread ("kvx-upd transfer")
    , announcement (toAnnounce)
    , transfer (timeouts)
    , hidCtrl (std::make_unique<HidCtrl>())
{
    // Type 1: the mixer a valid package is for.
    hidCtrl->initialize (this, 1, node.toStdString());
}

TerminalUpdate::~TerminalUpdate()
{
    stop();

    // A report the operating system still holds goes through the device
    // link: it is let go only once that write is back.
    transfer.waitForWrites();
    hidCtrl->finalize();
}

bool TerminalUpdate::isAttached() const { return hidCtrl->attachState != 0; }

int TerminalUpdate::getMixerVersion() const { return hidCtrl->version; }

juce::String TerminalUpdate::getMixerNode() const
{
    return hidCtrl->hidUtil != nullptr ? juce::String (hidCtrl->hidUtil->deviceNode()) : juce::String();
}

std::vector<HidUtil::Listed> TerminalUpdate::getMixers() const
{
    return hidCtrl->hidUtil != nullptr ? hidCtrl->hidUtil->listMixers() : std::vector<HidUtil::Listed>();
}

juce::String TerminalUpdate::getDeniedNode() const { return hidCtrl->deniedNode; }

void TerminalUpdate::start (Transfer::Observer* observerToUse)
{
    if (started.exchange (true))
        return;

    observer = observerToUse;
    transfer.reset();
    startThread();
}

void TerminalUpdate::stop()
{
    // As the window's quit: the worker ends within a wait or pause.
    signalThreadShouldExit();
    transfer.stop();
    stopThread (-1);
}

//==============================================================================
void TerminalUpdate::removalCallBack()
{
    if (started)
        transfer.deviceChanged();
}

void TerminalUpdate::matchingCallBack()
{
    if (started)
        transfer.deviceChanged();
}

void TerminalUpdate::inputCallBack()
{
    const auto count = (int) juce::jmin (hidCtrl->reportLength, (uint32_t) UpdateProtocol::reportSize);

    // Outside a transfer nothing waits for a report.
    if (count > 0 && started)
        transfer.handOverReply (hidCtrl->report, count);
}

//==============================================================================
bool TerminalUpdate::writeReport (uint8_t* report) { return hidCtrl->setData (report, UpdateProtocol::reportSize); }

void TerminalUpdate::requestSequence (int sequence)
{
    // A final state is never replaced.
    if (sequence == SEQ_COMPLETE || sequence == SEQ_ERROR)
    {
        int none = -1;
        endState.compare_exchange_strong (none, sequence);
    }
}

void TerminalUpdate::setProgress (double value) { progress = value; }

void TerminalUpdate::run() { transfer.run (*this, announcement, observer); }
