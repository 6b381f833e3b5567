// The package side: the CRC on its own and the whole check of a large
// package, each against memcpy of the same bytes in the same run.

#include "Bench.h"
#include "update/Crc16.h"
#include "update/MainComponent.h"
#include "update/UpdPackage.h"
#include <cstring>

namespace bench
{
    namespace
    {
        // Returns the shortest of the runs, since interruptions by the system only add time. With
        // no runs the result is 0.0.
        template <typename Fn>
        double bestOf (int runs, Fn&& fn)
        {
            std::vector<double> times;

            for (int i = 0; i < runs; ++i)
            {
                const auto start = now();
                fn();
                times.push_back (now() - start);
            }

            return minimum (times);
        }

        // The same seed gives the same bytes each time, so results of different runs can be
        // compared.
        juce::MemoryBlock randomBytes (size_t count, int seed)
        {
            juce::MemoryBlock block (count);
            juce::Random (seed).fillBitsRandomly (block.getData(), count);
            return block;
        }
    } // namespace

    std::vector<Row> packageCheckRows()
    {
        std::vector<Row> rows;
        constexpr size_t size = 16 * 1024 * 1024;
        const auto data = randomBytes (size, 1);
        const auto* bytes = static_cast<const uint8_t*> (data.getData());
        // Filling the buffer touches its pages now; otherwise the first memcpy would be timed with
        // their page faults.
        std::vector<uint8_t> copy (size, 1);

        // Writes to a volatile cannot be dropped, so the compiler has to carry out the work whose
        // result goes in here.
        volatile uint16_t sink = 0;
        const auto copyTime = bestOf (15,
                                      [&]
                                      {
                                          std::memcpy (copy.data(), bytes, size);
                                          sink = copy[size / 2];
                                      });
        const auto crcTime = bestOf (15, [&] { sink = Crc16::compute (bytes, (int64_t) size); });
        const auto slicedTime = bestOf (5, [&] { sink = Crc16::computeSliced (bytes, (int64_t) size); });

        // Decimal gigabytes: 16 MiB is 16777216 bytes, so 2 ms gives 8.39 GB/s.
        const auto gbps = [] (double seconds) { return (double) size / seconds / 1e9; };

        rows.push_back (
            { "crc",
              std::string ("CRC-16 of 16 MiB (") + (Crc16::hasFolding() ? "folding" : "table slices") + "), GB/s",
              fixed (gbps (crcTime), 2),
              fixed (gbps (copyTime), 2) + " (memcpy)",
              "-",
              ">= 1.00 GB/s",
              gbps (crcTime) >= 1.0 });
        // A figure for information with no limit to meet, so its last field is simply true.
        rows.push_back ({ "crc",
                          "CRC-16 of 16 MiB by table slices alone, GB/s",
                          fixed (gbps (slicedTime), 2),
                          "-",
                          "-",
                          "(fallback)",
                          true });

        // The whole check as the tool runs it: a 16 MiB package in a file.
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("kvx-bench-check-" + juce::String (juce::Time::getMillisecondCounter()));
        folder.createDirectory();
        // Set before the component below is made, and taken back before the folder is deleted.
        MainComponent::setPackageFolderForTesting (folder);

        std::vector<UpdPackage::BlockSpec> blocks;
        // The two blocks hold 16773120 and 3680 bytes, 416 short of 16 MiB. Whatever build adds
        // must fit in those 416, because the package is later copied into a buffer of exactly 16
        // MiB.
        blocks.push_back ({ true, randomBytes (size - 4096, 2) });
        blocks.push_back ({ true, randomBytes (4096 - 416, 3) });
        const auto package = UpdPackage::build (110, blocks);
        folder.getChildFile (UpdPackage::preferredFileName).replaceWithData (package.getData(), package.getSize());

        double checkTime = 0.0, packageCopyTime = 0.0;

        {
            // Lives in its own scope, so it is gone before its package folder is reset and
            // removed.
            MainComponent component;
            int32_t version = 0;
            int result = 0;

            checkTime = bestOf (
                11,
                [&] { result = component.checkUPD (UpdPackage::preferredFileName, UpdPackage::blockTag, &version); });
            packageCopyTime = bestOf (11,
                                      [&]
                                      {
                                          std::memcpy (copy.data(), package.getData(), package.getSize());
                                          sink = copy[7];
                                      });

            // 110 is the version given to build. Without this row a check that refuses the package
            // early would pass for a fast one.
            if (result <= 0 || version != 110)
                rows.push_back ({ "check", "package check FAILED to accept the package", "-", "-", "-", "-", false });
        }

        MainComponent::setPackageFolderForTesting ({});
        folder.deleteRecursively();

        // A check of 6 ms beside a copy of 2 ms gives 3.00, within the limit of 4.00.
        const auto ratio = checkTime / packageCopyTime;
        rows.push_back ({ "check",
                          "whole check of a 16 MiB package file, ms",
                          fixed (checkTime * 1e3, 2),
                          fixed (packageCopyTime * 1e3, 2) + " (memcpy)",
                          fixed (ratio, 2),
                          "<= 4.00",
                          ratio <= 4.0 });
        return rows;
    }
} // namespace bench
