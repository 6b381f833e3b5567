// kvx-upd streams packages: writing and checking one of 150 MiB takes no more
// memory than one of a few bytes. The peak is the kernel's count for the
// child, taken by a small helper so that this process's pages are not in it.

#include "support/Packages.h"
#include "support/ProgramRun.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>

namespace
{
    struct Run
    {
        int exitCode = -1;
        long peakKiB = -1;
    };

    Run runTool (const std::vector<std::string>& args)
    {
        juce::StringArray command { KVX_PEAK_MEMORY, KVX_UPD_TOOL };

        for (auto& arg : args)
            command.add (arg);

        const auto ran = testprog::run (command, 60000);
        const auto& output = ran.output;
        Run run;
        run.exitCode = ran.exitCode;

        const auto at = output.indexOf ("peak-rss-kib ");

        if (at >= 0)
            run.peakKiB = output.substring (at + 13).getLargeIntValue();

        return run;
    }

    std::string path (const juce::File& file) { return file.getFullPathName().toStdString(); }
} // namespace

TEST (KvxUpdMemory, MakeAndInfoOnA150MiBPackageStayWithinAFewMiBOfATinyOne)
{
    TempFolder temp;

    // Ten blocks of 15 MiB, 150 MiB in all.
    const auto block = temp / "block.bin";
    testpkg::writeTo (block, testpkg::bytes (15 * 1024 * 1024, 5));
    testpkg::writeTo (temp / "tiny.bin", testpkg::bytes (100, 6));

    std::vector<std::string> makeLarge { "make", path (temp / "large.upd"), "--version", "1.10" };

    for (int i = 0; i < 10; ++i)
        makeLarge.insert (makeLarge.end(), { "--block", path (block) });

    const auto madeTiny =
        runTool ({ "make", path (temp / "tiny.upd"), "--version", "1.10", "--block", path (temp / "tiny.bin") });
    const auto madeLarge = runTool (makeLarge);
    ASSERT_EQ (madeTiny.exitCode, 0);
    ASSERT_EQ (madeLarge.exitCode, 0);
    ASSERT_GT (madeTiny.peakKiB, 0);
    ASSERT_GT ((temp / "large.upd").getSize(), 150 * 1024 * 1024);

    // The updater takes what make wrote.
    const auto check = UpdPackage::parseFile (temp / "large.upd");
    ASSERT_TRUE (check.isValid()) << UpdPackage::describe (check);
    EXPECT_EQ (check.version, 110);

    const auto infoTiny = runTool ({ "info", path (temp / "tiny.upd") });
    const auto infoLarge = runTool ({ "info", path (temp / "large.upd") });
    ASSERT_EQ (infoTiny.exitCode, 0);
    ASSERT_EQ (infoLarge.exitCode, 0);
    ASSERT_GT (infoTiny.peakKiB, 0);

    // Holding the package, or any one block of it, would add at least 15 MiB.
    constexpr long boundKiB = 6 * 1024;
    EXPECT_LT (madeLarge.peakKiB - madeTiny.peakKiB, boundKiB)
        << "make: " << madeTiny.peakKiB << " KiB for a tiny package, " << madeLarge.peakKiB << " KiB for 150 MiB";
    EXPECT_LT (infoLarge.peakKiB - infoTiny.peakKiB, boundKiB)
        << "info: " << infoTiny.peakKiB << " KiB for a tiny package, " << infoLarge.peakKiB << " KiB for 150 MiB";
#if ! KVX_SANITIZED
    EXPECT_LT (infoLarge.peakKiB, 16 * 1024) << "info's peak on 150 MiB";
#endif
}
