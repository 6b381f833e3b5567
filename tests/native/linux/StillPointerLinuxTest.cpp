#include "support/UpdaterFixture.h"
#include "app/DisplayQuirks.h"
#include <X11/Xlib.h>

// A press under a pointer that has not moved since the screen changed must
// reach the button the screen now shows there. The framework learns what lies
// under a still pointer from a deferred fake move; these tests press before
// that move has had a chance to run, as a quick user on a slow machine does.
// A press also stays a press when the tool read it from the X server while it
// waited there for an answer of its own.

namespace
{
    struct ClickCounter final : public juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { ++clicks; }
        int clicks = 0;
    };
} // namespace

class StillPointer : public UpdaterFixture
{
protected:
    void putOnScreen (MainComponent& c)
    {
        // X errors are ignored, as the framework does in an application:
        // without a window manager some window hints name unknown atoms.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        c.addToDesktop (0);
        c.setVisible (true);
        DisplayQuirks::windowShown();
        pump();
        ASSERT_NE (c.getPeer(), nullptr);
    }

    /** One mouse event through the window's peer, as the windowing system
        delivers it, with no messages run in between. */
    static void send (MainComponent& c, juce::Point<int> position, juce::ModifierKeys mods)
    {
        c.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                       position.toFloat(),
                                       mods,
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation,
                                       juce::Time::currentTimeMillis());
    }

    static void press (MainComponent& c, juce::Point<int> position)
    {
        send (c, position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (c, position, {});
    }
};

TEST_F (StillPointer, StartPressedWhereCloseWasBeforeTheMixerArrived)
{
    writePackage (UpdPackage::build (110, { testpkg::block (100) }));
    auto& c = create();
    putOnScreen (c);

    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_HOW_TO_UPDATE);

    // The pointer rests on Close, at the right.
    const auto spot = c.cancelButton->getBounds().getCentre();
    send (c, spot, {});
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), c.cancelButton);

    // The mixer arrives: Start takes the right place, Close moves left.
    c.matchingCallBack();
    c.handleAsyncUpdate();
    ASSERT_EQ (sequence(), SEQ_READY);
    ASSERT_TRUE (c.okButton->getBounds().contains (spot));

    ClickCounter start, close;
    c.okButton->addListener (&start);
    c.cancelButton->addListener (&close);

    press (c, spot);

    EXPECT_EQ (start.clicks, 1);
    EXPECT_EQ (close.clicks, 0);
    EXPECT_EQ (quits, 0);

    c.okButton->removeListener (&start);
    c.cancelButton->removeListener (&close);
    waitForEnd();
}

TEST_F (StillPointer, ClosePressedWhereStartWasBeforeTheMixerLeft)
{
    writePackage (UpdPackage::build (110, { testpkg::block (100) }));
    addMixer().plug();
    pump();
    auto& c = create();
    putOnScreen (c);

    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);

    // The pointer rests on Start; the mixer goes, and Close takes its place.
    const auto spot = c.okButton->getBounds().getCentre();
    send (c, spot, {});
    ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), c.okButton);

    c.removalCallBack();
    c.handleAsyncUpdate();
    ASSERT_EQ (sequence(), SEQ_HOW_TO_UPDATE);
    ASSERT_FALSE (c.okButton->isVisible());

    ClickCounter start;
    c.okButton->addListener (&start);

    press (c, spot);

    // Close quits; the hidden Start never starts a transfer.
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (start.clicks, 0);
    EXPECT_FALSE (c.isThreadRunning());

    c.okButton->removeListener (&start);
}

TEST_F (StillPointer, APressReadWhileTheToolAwaitedAnAnswerFromTheServerIsTaken)
{
    writePackage (UpdPackage::build (110, { testpkg::block (100) }));
    addMixer().plug();
    pump();
    auto& c = create();
    putOnScreen (c);
    click (c.okButton);
    ASSERT_EQ (sequence(), SEQ_READY);

    // A user's own display connection: the pointer rests on Start.
    auto* user = XOpenDisplay (nullptr);
    ASSERT_NE (user, nullptr);
    const auto window = (Window) c.getPeer()->getNativeHandle();
    const auto spot = c.okButton->getBounds().getCentre();
    XWarpPointer (user, None, window, 0, 0, 0, 0, spot.x, spot.y);
    XSync (user, False);
    ASSERT_TRUE (pumpUntil (
        [&] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == c.okButton; }));

    ClickCounter start;
    c.okButton->addListener (&start);

    // The tool idle, nothing of its own on the way from the server (the
    // hover's repaint done), as a user who waited a moment.
    pump (500);

    // The press and the release, both on their way to the tool once this returns.
    for (const auto type : { ButtonPress, ButtonRelease })
    {
        XEvent e {};
        e.xbutton.type = type;
        e.xbutton.display = user;
        e.xbutton.window = window;
        e.xbutton.root = DefaultRootWindow (user);
        e.xbutton.x = spot.x;
        e.xbutton.y = spot.y;
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        e.xbutton.same_screen = True;
        XSendEvent (user, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }

    XSync (user, False);

    // Before the message loop looks, the tool asks the server something: the
    // answer comes behind the two events, which Xlib reads and keeps.
    juce::Desktop::getMousePosition();

    pumpUntil ([&] { return start.clicks > 0; }, 2000);
    EXPECT_EQ (start.clicks, 1);

    c.okButton->removeListener (&start);
    XCloseDisplay (user);
    waitForEnd();
}
