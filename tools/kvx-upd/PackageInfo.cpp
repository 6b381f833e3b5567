#include "PackageInfo.h"

namespace
{
    juce::String hex4 (int value)
    {
        return "0x" + juce::String::toHexString (value).paddedLeft ('0', 4).toUpperCase();
    }
} // namespace

juce::String PackageInfo::versionText (int version)
{
    return juce::String (version / 100) + "." + juce::String (version % 100).paddedLeft ('0', 2);
}

int PackageInfo::report (const juce::String& name, const uint8_t* data, int64_t size, std::ostream& out)
{
    const auto result = UpdPackage::parse (data, size);

    out << "file:     " << name << "\n"
        << "size:     " << size << " bytes\n"
        << "version:  " << (result.version >= 0 ? versionText (result.version) : juce::String ("unreadable")) << "\n"
        << "payload:  " << (result.isValid() ? juce::String (result.payloadSize) + " bytes" : juce::String ("-")) << "\n";

    const int shown = result.isValid() ? UpdPackage::numBlocks
                                       : juce::jmin (UpdPackage::numBlocks, result.failure == UpdPackage::Failure::badCrc ? result.failedBlock + 1 : result.blocksRead);

    for (int i = 0; i < shown; ++i)
    {
        const auto& block = result.blocks[(size_t) i];
        out << "block " << juce::String (i + 1).paddedLeft (' ', 2)
            << "  write " << (block.write ? "Y" : "N")
            << "  length " << juce::String (block.length).paddedLeft (' ', 10)
            << "  stored " << hex4 (block.storedCrc)
            << "  computed " << hex4 (block.crc)
            << "  " << (block.crc == block.storedCrc ? "ok" : "BAD") << "\n";
    }

    if (! result.isValid())
    {
        out << "rejected: " << UpdPackage::describe (result) << "\n";
        return rejected;
    }

    if (result.version <= 0)
    {
        out << "rejected: version " << versionText (result.version) << " is not above 0.00\n";
        return rejected;
    }

    out << "accepted\n";
    return accepted;
}
