/*
 * Presents the progress bar to a screen reader as a read-only percentage. The handler's value
 * object asks the bar for getPercent() at each query, and that reads the caller's own double
 * through a reference, so the double must outlive the bar.
 */
#include "ui/UpdateProgressBar.h"

namespace
{
    class PercentValue final : public juce::AccessibilityValueInterface
    {
    public:
        explicit PercentValue (const UpdateProgressBar& barToRead)
            : bar (barToRead)
        {
        }

        bool isReadOnly() const override { return true; }
        double getCurrentValue() const override { return (double) bar.getPercent(); }
        juce::String getCurrentValueAsString() const override { return juce::String (bar.getPercent()) + "%"; }
        void setValue (double) override {}
        void setValueAsString (const juce::String&) override {}
        // The same limits that getPercent() clamps to, in steps of one whole percent.
        AccessibleValueRange getRange() const override { return { { 0.0, 100.0 }, 1.0 }; }

    private:
        const UpdateProgressBar& bar;
    };

    class ProgressHandler final : public juce::AccessibilityHandler
    {
    public:
        explicit ProgressHandler (UpdateProgressBar& bar)
            : juce::AccessibilityHandler (bar,
                                          juce::AccessibilityRole::progressBar,
                                          {},
                                          { std::make_unique<PercentValue> (bar) })
        {
        }
    };
} // namespace

//==============================================================================
UpdateProgressBar::UpdateProgressBar (double& progressToShow)
    : juce::ProgressBar (progressToShow)
    , progress (progressToShow)
{
}

// Rounds before clamping: 0.504 gives 50.4 and so 50, while 1.2 gives 120 and is held at 100. A
// negative progress, which juce::ProgressBar draws as a bar of unknown length, reads as 0.
int UpdateProgressBar::getPercent() const { return juce::jlimit (0, 100, juce::roundToInt (progress * 100.0)); }

std::unique_ptr<juce::AccessibilityHandler> UpdateProgressBar::createAccessibilityHandler()
{
    return std::make_unique<ProgressHandler> (*this);
}
