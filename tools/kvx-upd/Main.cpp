// kvx-upd: builds and inspects update packages with the same code the tool
// reads them with.
//
//   kvx-upd info FILE
//   kvx-upd make OUT --version 1.10 [--block FILE[:skip]]... [--trailing FILE]

#include "update/UpdPackage.h"
#include <algorithm>
#include <iostream>

namespace
{
    enum ExitCode
    {
        accepted = 0,
        rejected = 1,
        usageError = 2
    };

    int usage (const juce::String& problem = {})
    {
        if (problem.isNotEmpty())
            std::cerr << "kvx-upd: " << problem << "\n";

        std::cerr << "usage: kvx-upd info FILE\n"
                     "       kvx-upd make OUT --version X.YY [--block FILE[:skip]]... [--trailing FILE]\n";
        return usageError;
    }

    juce::String versionText (int version)
    {
        return juce::String (version / 100) + "." + juce::String (version % 100).paddedLeft ('0', 2);
    }

    // 0 as 0.00; a negative number as it is, for it has no such form.
    juce::String plainVersion (int version)
    {
        return version >= 0 ? versionText (version) : juce::String (version);
    }

    // The header's version as the tool reads it, and what is wrong with it.
    juce::String versionLine (const UpdPackage::Result& result, const juce::MemoryBlock& data)
    {
        if (data.getSize() < 23)
            return "missing: the file ends before the header's version digits (bytes 20-22)";

        const auto* digits = static_cast<const uint8_t*> (data.getData()) + 20;
        juce::String shown;

        for (int i = 0; i < 3; ++i)
            shown << (i > 0 ? " " : "") << "0x" << juce::String::toHexString (digits[i]).paddedLeft ('0', 2).toUpperCase();

        const bool allDigits = std::all_of (digits, digits + 3, [] (uint8_t d)
                                            { return d >= '0' && d <= '9'; });

        if (result.version <= 0)
            return plainVersion (result.version) + " (bytes " + shown + (allDigits ? "" : ", not three digits") + "): not above 0.00, so the updater rejects the package";

        return versionText (result.version) + (allDigits ? "" : " (bytes " + shown + ", not three digits)");
    }

    juce::String hex4 (int value)
    {
        return "0x" + juce::String::toHexString (value).paddedLeft ('0', 4).toUpperCase();
    }

    int info (const juce::File& file)
    {
        juce::MemoryBlock data;

        if (! file.existsAsFile() || ! file.loadFileAsData (data))
        {
            std::cerr << "kvx-upd: cannot read " << file.getFullPathName() << "\n";
            return usageError;
        }

        const auto result = UpdPackage::parse (static_cast<const uint8_t*> (data.getData()), (int64_t) data.getSize());

        std::cout << "file:     " << file.getFullPathName() << "\n"
                  << "size:     " << data.getSize() << " bytes\n"
                  << "version:  " << versionLine (result, data) << "\n"
                  << "payload:  " << (result.isValid() ? juce::String (result.payloadSize) + " bytes" : juce::String ("-")) << "\n";

        const int shown = result.isValid() ? UpdPackage::numBlocks
                                           : juce::jmin (UpdPackage::numBlocks, result.failure == UpdPackage::Failure::badCrc ? result.failedBlock + 1 : result.blocksRead);

        for (int i = 0; i < shown; ++i)
        {
            const auto& block = result.blocks[(size_t) i];
            std::cout << "block " << juce::String (i + 1).paddedLeft (' ', 2)
                      << "  write " << (block.write ? "Y" : "N")
                      << "  length " << juce::String (block.length).paddedLeft (' ', 10)
                      << "  stored " << hex4 (block.storedCrc)
                      << "  computed " << hex4 (block.crc)
                      << "  " << (block.crc == block.storedCrc ? "ok" : "BAD") << "\n";
        }

        if (! result.isValid())
        {
            std::cout << "rejected: " << UpdPackage::describe (result) << "\n";
            return rejected;
        }

        if (result.version <= 0)
        {
            std::cout << "rejected: version " << plainVersion (result.version) << " is not above 0.00\n";
            return rejected;
        }

        std::cout << "accepted\n";
        return accepted;
    }

    // "1.10" -> 110; -1 for anything that is not one digit, a point and two digits.
    int parseVersion (const juce::String& text)
    {
        if (text.length() != 4 || text[1] != '.' || ! text.removeCharacters (".").containsOnly ("0123456789"))
            return -1;

        return (text[0] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    }

    int make (const juce::StringArray& args)
    {
        if (args.size() < 1)
            return usage ("make needs an output file");

        const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
        int version = -1;
        std::vector<UpdPackage::BlockSpec> blocks;
        juce::MemoryBlock trailing;

        for (int i = 1; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (i + 1 >= args.size())
                return usage (arg + " needs a value");

            const auto value = args[++i];

            if (arg == "--version")
            {
                version = parseVersion (value);

                if (version < 1 || version > 999)
                    return usage ("version must be between 0.01 and 9.99, written like 1.05");
            }
            else if (arg == "--block" || arg == "--trailing")
            {
                const bool skip = arg == "--block" && value.endsWith (":skip");
                const auto path = skip ? value.dropLastCharacters (5) : value;
                const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
                juce::MemoryBlock data;

                if (! file.existsAsFile() || ! file.loadFileAsData (data))
                {
                    std::cerr << "kvx-upd: cannot read " << file.getFullPathName() << "\n";
                    return usageError;
                }

                if (arg == "--trailing")
                {
                    trailing = data;
                    continue;
                }

                if (blocks.size() == UpdPackage::numBlocks)
                    return usage ("a package holds at most 10 blocks");

                // The mixer is told each length in 24 bits.
                if (data.getSize() > UpdPackage::maxBlockLength)
                    return usage (file.getFullPathName() + " has " + juce::String ((juce::int64) data.getSize()) + " bytes; a block holds at most "
                                  + juce::String (UpdPackage::maxBlockLength));

                blocks.push_back ({ ! skip, std::move (data) });
            }
            else
            {
                return usage ("unknown option " + arg);
            }
        }

        if (version < 0)
            return usage ("make needs --version");

        const auto package = UpdPackage::build (version, blocks, trailing);

        if (! out.replaceWithData (package.getData(), package.getSize()))
        {
            std::cerr << "kvx-upd: cannot write " << out.getFullPathName() << "\n";
            return usageError;
        }

        std::cout << "wrote " << out.getFullPathName() << ": version " << versionText (version)
                  << ", " << package.getSize() << " bytes\n";
        return accepted;
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    if (args.size() == 2 && args[0] == "info")
        return info (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    if (args.size() >= 1 && args[0] == "make")
    {
        args.remove (0);
        return make (args);
    }

    return usage();
}
