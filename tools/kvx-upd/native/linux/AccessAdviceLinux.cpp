#include "AccessAdvice.h"
#include "TerminalText.h"

juce::String AccessAdvice::about (const juce::String& node, HidDenial)
{
    // Linux denies a node only by its permissions: the udev rule gives it to
    // the user at the seat.
    return TerminalText::denied()
           + "\n  sudo install -m 644 70-kvx-v47.rules /etc/udev/rules.d/ && sudo udevadm control --reload-rules\n"
           + "  then unplug the mixer and plug it in again, or: sudo setfacl -m u:$USER:rw " + node;
}
