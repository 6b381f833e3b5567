// The performance suite: every figure against its baseline in the same run,
// printed as one table.
// Usage: kvx_bench [--quick] [--only check|info|transfer|backend|bus|process] [--out table.md]

#include "Bench.h"
#include "ui/FontResolver.h"
#include <cstring>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace
{
    std::string table (const std::vector<bench::Row>& rows)
    {
        std::string text = "| Area | Figure | Measured | Baseline | Ratio | Target | Met |\n"
                           "|---|---|---|---|---|---|---|\n";

        for (const auto& r : rows)
            text += "| " + r.item + " | " + r.what + " | " + r.value + " | " + r.baseline + " | " + r.ratio + " | "
                    + r.target + " | " + (r.met ? "yes" : "**no**") + " |\n";

        return text;
    }
} // namespace

int main (int argc, char* argv[])
{
    // Fonts as the tool loads them.
    FontResolver::scanOnlyResolvedFonts();
    FontResolver::waitForDefaultFonts();

    bool quick = false;
    std::string out, only; // only: check, info, transfer, backend, bus or process

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--memory") == 0)
        {
            juce::ScopedJuceInitialiser_GUI gui;
            return bench::memoryChild();
        }

        if (std::strcmp (argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp (argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp (argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
    }

    // The screens' texts in English, whatever the machine's locale; and a
    // runtime folder of the probes' own, so that no other instance of the
    // tool on this machine takes their start-up over.
    setenv ("LANGUAGE", "en", 1);
    char runtime[] = "/tmp/kvx-bench-runtime-XXXXXX";

    if (mkdtemp (runtime) != nullptr)
        setenv ("XDG_RUNTIME_DIR", runtime, 1);

    std::vector<bench::Row> rows;

    {
        juce::ScopedJuceInitialiser_GUI gui;

        auto add = [&rows] (std::vector<bench::Row> more)
        {
            for (auto& r : more)
            {
                std::cerr << r.item << ": " << r.what << " = " << r.value << " vs " << r.baseline << std::endl;
                rows.push_back (std::move (r));
            }
        };

        if (only.empty() || only == "check")
            add (bench::packageCheckRows());

        if (only.empty() || only == "info")
            add (bench::updInfoRows (KVX_UPD_TOOL, KVX_PEAK_MEMORY));

        if (only.empty() || only == "transfer")
            add (bench::transferRows (quick));

        if (only.empty() || only == "backend")
            add (bench::backendTransferRows (quick));

        if (only.empty() || only == "bus")
            add (bench::busRows (quick));

        if (only.empty() || only == "process")
            add (bench::processRows (KVX_TOOL_PROBE, KVX_EMPTY_PROBE, argv[0]));
    }

    rmdir (runtime);
    const auto text = table (rows);
    std::cout << text << std::flush;

    if (! out.empty())
        std::ofstream (out) << text;

    return 0;
}
