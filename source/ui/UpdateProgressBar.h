#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The transfer's progress bar, read by a screen reader as the whole percent
    it shows ("50%"), within 0 to 100.
*/
class UpdateProgressBar final : public juce::ProgressBar
{
public:
    explicit UpdateProgressBar (double& progressToShow);

    /** The whole percent of the progress, within 0 to 100. */
    int getPercent() const;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    double& progress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateProgressBar)
};
