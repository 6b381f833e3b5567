#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdio>
#include <ctime>

/** Prints the monotonic time of the first frame it is painted in, for the
    benchmark that started the process. Draws nothing. */
class FirstPaintProbe final : public juce::Component
{
public:
    FirstPaintProbe()
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
    }

    void paint (juce::Graphics&) override
    {
        if (! reported)
        {
            reported = true;
            report ("painted");
        }
    }

    static void report (const char* what)
    {
        timespec ts {};
        clock_gettime (CLOCK_MONOTONIC, &ts);
        std::printf ("%s %.6f\n", what, (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9);
        std::fflush (stdout);
    }

private:
    bool reported = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstPaintProbe)
};
