// `kvx-upd info` on arbitrary files: it must report every file without a
// fault, and accept exactly the packages the in-memory reader accepts with a
// version above 0.00 (info streams the file as the updater does).

#include "PackageInfo.h"
#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::ostringstream out;
    juce::MemoryInputStream in (data, size, false);
    const auto code = PackageInfo::report ("fuzzed.upd", in, out);
    const auto result = UpdPackage::parse (data, (int64_t) size);
    const bool acceptable = result.isValid() && result.version > 0;

    if (code != (acceptable ? PackageInfo::accepted : PackageInfo::rejected))
        std::abort();

    const auto text = out.str();
    const auto verdict = text.rfind (acceptable ? "\naccepted\n" : "\nrejected: ");

    if (verdict == std::string::npos)
        std::abort();

    return 0;
}
