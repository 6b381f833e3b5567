/*
 * Turns the result of one streaming parse into a text report and a verdict. The parse runs first
 * and supplies the version, payload size and block records; the three raw version digits are then
 * read again from the same stream, so the report can show what the file holds. The verdict comes
 * from refusal(), which a caller can also use on its own, so report and tool give the same reason.
 */
#include "PackageInfo.h"
#include <algorithm>

namespace
{
    // 0 as 0.00; a negative number as it is, for it has no such form.
    juce::String plainVersion (int version)
    {
        // versionText() would turn -5 into "0.-5", since both the quotient and the remainder keep
        // their own sign.
        return version >= 0 ? PackageInfo::versionText (version) : juce::String (version);
    }

    // The header's version digits as they are in the file; false when it ends before them.
    bool readDigits (juce::InputStream& in, uint8_t* digits) { return in.setPosition (20) && in.read (digits, 3) == 3; }

    // The header's version as the tool reads it, and what is wrong with it.
    juce::String versionLine (const UpdPackage::Result& result, const uint8_t* digits)
    {
        if (digits == nullptr)
            return "missing: the file ends before the header's version digits (bytes 20-22)";

        juce::String shown;

        for (int i = 0; i < 3; ++i)
            shown << (i > 0 ? " " : "") << "0x"
                  << juce::String::toHexString (digits[i]).paddedLeft ('0', 2).toUpperCase();

        const bool allDigits = std::all_of (digits, digits + 3, [] (uint8_t d) { return d >= '0' && d <= '9'; });

        // Tested before the digits, as a version of 0 or less is refused even when all three bytes
        // are digits.
        if (result.version <= 0)
            return plainVersion (result.version) + " (bytes " + shown + (allDigits ? "" : ", not three digits")
                   + "): not above 0.00, so the updater rejects the package";

        return PackageInfo::versionText (result.version)
               + (allDigits ? "" : " (bytes " + shown + ", not three digits)");
    }

    juce::String hex4 (int value) { return "0x" + juce::String::toHexString (value).paddedLeft ('0', 4).toUpperCase(); }

} // namespace

juce::String PackageInfo::versionText (int version)
{
    // 105 gives 1 and 5; the padding makes that "1.05", not "1.5".
    return juce::String (version / 100) + "." + juce::String (version % 100).paddedLeft ('0', 2);
}

int PackageInfo::report (const juce::String& name, juce::InputStream& in, std::ostream& out)
{
    const auto size = in.getTotalLength();
    const auto result = UpdPackage::parseStream (in);

    uint8_t digits[3] {};
    // 23 is offset 20 plus the three digits. The seek comes after the parse, which has finished
    // with the stream by now.
    const bool haveDigits = size >= 23 && readDigits (in, digits);

    out << "file:     " << name << "\n"
        << "size:     " << size << " bytes\n"
        << "version:  " << versionLine (result, haveDigits ? digits : nullptr) << "\n"
        << "payload:  " << (result.isValid() ? juce::String (result.payloadSize) + " bytes" : juce::String ("-"))
        << "\n";

    // A block with a bad checksum is listed too, so its BAD line is seen: failedBlock counts from
    // 0, so 2 prints blocks 1 to 3.
    const int shown =
        result.isValid()
            ? UpdPackage::numBlocks
            : juce::jmin (UpdPackage::numBlocks,
                          result.failure == UpdPackage::Failure::badCrc ? result.failedBlock + 1 : result.blocksRead);

    for (int i = 0; i < shown; ++i)
    {
        const auto& block = result.blocks[(size_t) i];
        out << "block " << juce::String (i + 1).paddedLeft (' ', 2) << "  write " << (block.write ? "Y" : "N")
            << "  length " << juce::String (block.length).paddedLeft (' ', 10) << "  stored " << hex4 (block.storedCrc)
            << "  computed " << hex4 (block.crc) << "  " << (block.crc == block.storedCrc ? "ok" : "BAD") << "\n";
    }

    const auto why = refusal (result);

    if (why.isNotEmpty())
    {
        out << "rejected: " << why << "\n";
        return rejected;
    }

    out << "accepted\n";
    return accepted;
}

juce::String PackageInfo::refusal (const UpdPackage::Result& result)
{
    // An invalid package is described by its parse failure; the version matters only once the
    // parse has succeeded.
    if (! result.isValid())
        return UpdPackage::describe (result);

    if (result.version <= 0)
        return "version " + plainVersion (result.version) + " is not above 0.00";

    return {};
}
