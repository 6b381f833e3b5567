// `kvx-upd info` and the updater must never disagree about a package: every
// file of the fuzz corpus and every damaged form of a package built here is
// given to both, the updater choosing it from its folder as at start-up.

#include "PackageInfo.h"
#include "support/Packages.h"
#include "support/ProgramRun.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>

namespace
{
    // The name only labels failures; data holds the whole file, which may be empty.
    struct Case
    {
        std::string name;
        juce::MemoryBlock data;
    };

    // Runs the real command-line tool on the file, so the test sees the exit code and output a
    // user would get.
    testprog::Run runInfo (const juce::File& package)
    {
        return testprog::run ({ KVX_UPD_TOOL, "info", package.getFullPathName() }, 20000);
    }

    // Looks at the folder's own files only, not its subfolders. A missing folder gives an empty
    // list rather than an error, and the size check at the start of the test catches that.
    std::vector<Case> corpus()
    {
        std::vector<Case> cases;
        const auto folder = juce::File (KVX_SOURCE_DIR).getChildFile ("tests/fuzz/corpus/package");

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        {
            Case c { "corpus/" + file.getFileName().toStdString(), {} };
            file.loadFileAsData (c.data);
            cases.push_back (std::move (c));
        }

        return cases;
    }

    // A package with every pad case, a skipped block and trailing bytes, cut
    // at and around every field of every record and damaged in each field.
    std::vector<Case> damagedForms()
    {
        const std::vector<uint32_t> lengths { 0, 1, 61, 62, 63, 300 };
        std::vector<UpdPackage::BlockSpec> specs;

        // The block at index 2, 61 bytes long, is the skipped one. The last argument differs from
        // block to block, running from 3 to 8.
        for (size_t i = 0; i < lengths.size(); ++i)
            specs.push_back (testpkg::block (lengths[i], i != 2, (uint32_t) i + 3));

        const auto good = UpdPackage::build (123, specs, testpkg::bytes (5, 9));
        std::vector<Case> cases { { "whole", good } };

        // Keeps the first size bytes. Sizes outside 0 to the whole length add no case, so callers
        // can ask for any position without checking it first.
        auto cut = [&] (int64_t size)
        {
            if (size < 0 || size > (int64_t) good.getSize())
                return;

            juce::MemoryBlock data (good.getData(), (size_t) size);
            cases.push_back ({ "cut at " + std::to_string (size), data });
        };

        // Overwrites bytes in a copy without changing its size. Nothing checks the offset, so
        // offset plus byte count must stay inside the package.
        auto changed = [&] (const std::string& name, int64_t offset, std::initializer_list<uint8_t> bytes)
        {
            auto data = good;
            std::memcpy (static_cast<uint8_t*> (data.getData()) + offset, bytes.begin(), bytes.size());
            cases.push_back ({ name, data });
        };

        // An XOR with a nonzero mask changes the byte whatever it held, so this form is sure to
        // differ from the whole package.
        auto flipped = [&] (const std::string& name, int64_t offset)
        {
            auto data = good;
            static_cast<uint8_t*> (data.getData())[offset] ^= 0x10;
            cases.push_back ({ name, data });
        };

        for (auto size : { 0, 22, 23, 35, 36, 44, 45 })
            cut (size);

        // Every third record is enough. Records from index 6 on have no entry in lengths, so their
        // length counts as 0.
        for (int r = 0; r < UpdPackage::numBlocks; r += 3)
        {
            const auto start = testpkg::recordOffset (lengths, r);
            const auto length = r < (int) lengths.size() ? lengths[(size_t) r] : 0u;
            // The stored CRC comes after the header, the data and the padding, so its place moves
            // with the record's length.
            const auto crcAt = start + UpdPackage::recordHeaderSize + length + UpdPackage::padFor (length);
            const auto at = " in record " + std::to_string (r);

            for (auto size : { start + 8, start + 9, start + 35, start + 36, crcAt, crcAt + 1 })
                cut (size);

            flipped ("tag" + at, start + 4);
            flipped ("length" + at, start + UpdPackage::lengthOffset);
            changed ("huge length" + at, start + UpdPackage::lengthOffset + 3, { 0x01 });
            flipped ("stored CRC" + at, crcAt + 1);

            // An empty record has no data byte to damage: the same offset would hit whatever
            // follows the header. For record 3, 62 bytes long, byte 31 of the data is flipped.
            if (length > 0)
                flipped ("data" + at, start + UpdPackage::recordHeaderSize + length / 2);
        }

        // The version is three characters at offsets 20 to 22. The whole package carries 123, and
        // '/' is the character just below '0' in ASCII.
        changed ("version 0.00", 20, { '0', '0', '0' });
        changed ("version 0.01", 20, { '0', '0', '1' });
        changed ("version below zero", 20, { '0', '0', '/' });
        changed ("version not digits", 20, { '1', 'a', '0' });
        cases.push_back ({ "blocks all empty", UpdPackage::build (100, {}) });
        return cases;
    }
} // namespace

TEST (KvxUpdVerdict, InfoAcceptsExactlyWhatTheUpdaterChoosesOverTheCorpusAndDamagedPackages)
{
    auto cases = corpus();
    ASSERT_GE (cases.size(), 10u) << "the fuzz corpus was not found";

    for (auto& c : damagedForms())
        cases.push_back (std::move (c));

    int accepted = 0;

    for (const auto& c : cases)
    {
        // Alone in a folder under the preferred name, as the updater looks for it.
        TempFolder temp;
        const auto file = temp / UpdPackage::preferredFileName;
        testpkg::writeTo (file, c.data);

        const auto choice = UpdPackage::choose (temp.get());
        const bool updaterTakesIt = choice.isValid();
        const auto run = runInfo (file);

        // A crash or any third exit code must stop the test here. The next check would read it as
        // "not accepted" and so count it as agreement whenever the updater refuses the package
        // too.
        ASSERT_TRUE (run.exitCode == PackageInfo::accepted || run.exitCode == PackageInfo::rejected)
            << c.name << ": " << run.output;
        EXPECT_EQ (run.exitCode == PackageInfo::accepted, updaterTakesIt) << c.name << ": " << run.output;

        // The verdict is the last line. The trim comes first because a closing line break would
        // otherwise leave an empty string as the last entry.
        const auto last = juce::StringArray::fromLines (run.output.trimEnd()).strings.getLast();

        if (updaterTakesIt)
        {
            ++accepted;
            EXPECT_EQ (last, "accepted") << c.name;
            // Agreement on the verdict is not enough: the version and payload size that the tool
            // prints must also be those the updater read.
            EXPECT_TRUE (run.output.contains ("version:  " + PackageInfo::versionText (choice.package.version)))
                << c.name << ": " << run.output;
            EXPECT_TRUE (run.output.contains ("payload:  " + juce::String (choice.package.payloadSize) + " bytes"))
                << c.name << ": " << run.output;
        }
        else
        {
            EXPECT_TRUE (last.startsWith ("rejected: ")) << c.name << ": " << run.output;
        }
    }

    // Both verdicts were exercised, not one of them only.
    EXPECT_GE (accepted, 4);
    EXPECT_GE ((int) cases.size() - accepted, 30);
}
