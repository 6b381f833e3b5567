// `kvx-upd info` on arbitrary files: it must report every file without a
// fault, and accept exactly the packages the reader accepts with a version
// above 0.00.

#include "PackageInfo.h"
#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::ostringstream out;
    const auto code = PackageInfo::report ("fuzzed.upd", data, (int64_t) size, out);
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
