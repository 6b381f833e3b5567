// The baseline for start-up, memory and idle cost: one empty DocumentWindow
// built from the same framework library as the tool.

#include "FirstPaintProbe.h"

namespace
{
    class EmptyWindow final : public juce::DocumentWindow
    {
    public:
        EmptyWindow()
            : juce::DocumentWindow ("Empty", juce::Colours::lightgrey, juce::DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            // The window owns the probe and deletes it. The false keeps the window from taking its
            // size from the content, which has none yet.
            setContentOwned (new FirstPaintProbe(), false);
            centreWithSize (426, 176);
            // Shown last, with content and size in place, so the first paint is of the finished
            // window.
            setVisible (true);
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
    };

    class EmptyWindowApplication final : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return "EmptyWindow"; }
        const juce::String getApplicationVersion() override { return "1.0"; }
        void initialise (const juce::String&) override { window = std::make_unique<EmptyWindow>(); }
        // The window must go while the framework is still up, so it is not left to the application
        // object's destructor.
        void shutdown() override { window.reset(); }

    private:
        std::unique_ptr<EmptyWindow> window;
    };
} // namespace

START_JUCE_APPLICATION (EmptyWindowApplication)
