#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/DisplayQuirks.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <X11/Xlibint.h>
#include <atomic>

// The framework reads the X server's events only when the connection's socket
// is readable. Any call that waits for an answer from the server (the pointer's
// position, a repaint's completion) reads the events that came before that
// answer into Xlib's own queue, and the socket is then empty: a press read that
// way waited for the next event to come, which with a still pointer may be
// never. Every event Xlib takes in now schedules one look at its queue.
namespace
{
    using WireToEvent = Bool (*) (Display*, XEvent*, xEvent*);

    WireToEvent previous[LASTEvent] {};
    std::atomic<bool> lookScheduled { false };

    void dispatchQueuedEvents()
    {
        lookScheduled = false;
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = system != nullptr ? system->getDisplay() : nullptr;

        if (display != nullptr && XEventsQueued (display, QueuedAlready) > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
    }

    // Runs inside Xlib with the display locked, on whichever thread read: it
    // only converts and schedules.
    Bool taken (Display* display, XEvent* event, xEvent* wire)
    {
        const auto result = previous[wire->u.u.type & 0x7f](display, event, wire);

        if (! lookScheduled.exchange (true))
            juce::MessageManager::callAsync (dispatchQueuedEvents);

        return result;
    }
} // namespace

void DisplayQuirks::windowShown()
{
    static Display* hooked = nullptr;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (display == nullptr || display == hooked)
        return;

    hooked = display;

    // Every core event, from the first (KeyPress, 2, which the framework's headers rename).
    for (int type = 2; type < LASTEvent; ++type)
        previous[type] = XESetWireToEvent (display, type, taken);
}
