#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <string>
#include <vector>

namespace bench
{
    /** One line of the table: a figure, its baseline, their ratio and the target. */
    struct Row
    {
        std::string item; // the numbering is not used: a short name
        std::string what;
        std::string value;
        std::string baseline;
        std::string ratio;
        std::string target;
        bool met = false;
    };

    double now(); // seconds, monotonic
    double median (std::vector<double> values);
    double minimum (const std::vector<double>& values);
    std::string fixed (double value, int decimals);

    /** Allocations made by this process so far (replaced operator new). */
    long allocationCount();

    /** Current and peak resident memory of a process, in bytes. */
    long residentBytes (int pid = 0);
    long peakResidentBytes (int pid = 0);
    /** Starts the peak over from the current resident memory. */
    void resetPeakResident();

    /** Runs the message loop until the condition holds; false on timeout. */
    bool pumpUntil (const std::function<bool()>& condition, double timeoutSeconds);

    std::vector<Row> packageCheckRows();
    std::vector<Row> transferRows (bool quick);
    /** The same transfer on the Linux backend over stand-in nodes. */
    std::vector<Row> backendTransferRows (bool quick);
    /** Both ways of updating on the Linux backend over a bus's frames, beside
        the bus's limit. */
    std::vector<Row> busRows (bool quick);
    std::vector<Row> processRows (const std::string& toolProbe, const std::string& emptyProbe, const std::string& self);
    std::vector<Row> updInfoRows (const std::string& tool, const std::string& peakHelper);

    /** Entry of the child process that measures memory during a transfer. */
    int memoryChild();
} // namespace bench
