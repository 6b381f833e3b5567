// How fast the package side of an update is next to the bus. A full-speed
// USB HID endpoint moves at most 64 bytes per millisecond (64 KB/s); the CRC
// and the package check must stay far above that.

#include "update/UpdPackage.h"
#include <benchmark/benchmark.h>

namespace
{
    juce::MemoryBlock randomBytes (size_t count)
    {
        juce::MemoryBlock block (count);
        juce::Random random (42);
        random.fillBitsRandomly (block.getData(), count);
        return block;
    }

    void crc16 (benchmark::State& state)
    {
        const auto data = randomBytes ((size_t) state.range (0));

        for (auto _ : state)
            benchmark::DoNotOptimize (
                UpdPackage::crc16 (static_cast<const uint8_t*> (data.getData()), (int64_t) data.getSize()));

        state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0));
    }

    void parsePackage (benchmark::State& state)
    {
        std::vector<UpdPackage::BlockSpec> blocks;

        for (int i = 0; i < 10; ++i)
            blocks.push_back ({ true, randomBytes ((size_t) state.range (0) / 10) });

        const auto package = UpdPackage::build (110, blocks);

        for (auto _ : state)
        {
            auto result =
                UpdPackage::parse (static_cast<const uint8_t*> (package.getData()), (int64_t) package.getSize());
            benchmark::DoNotOptimize (result);
        }

        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) package.getSize());
    }
} // namespace

BENCHMARK (crc16)->Arg (62)->Arg (64 * 1024)->Arg (4 * 1024 * 1024);
BENCHMARK (parsePackage)->Arg (1024 * 1024)->Arg (16 * 1024 * 1024);
