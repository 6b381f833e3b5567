// kvx-upd: builds and inspects update packages with the same code the tool
// reads them with.
//
//   kvx-upd info FILE
//   kvx-upd make OUT --version 1.10 [--block FILE[:skip]]... [--trailing FILE]

#include "CommandLineOptions.h"
#include "update/UpdPackage.h"
#include <algorithm>
#include <iostream>

namespace
{
    enum ExitCode
    {
        accepted = 0,
        rejected = 1,
        usageError = CommandLineOptions::usageError
    };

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

    int make (const juce::File& out, const CommandLineOptions& options)
    {
        using juce::ConsoleApplication;

        if (! options.contains ("--version"))
            ConsoleApplication::fail ("kvx-upd: make needs --version", usageError);

        const int version = parseVersion (options.getValue ("--version"));

        if (version < 1 || version > 999)
            ConsoleApplication::fail ("kvx-upd: version must be between 0.01 and 9.99, written like 1.05", usageError);

        auto load = [] (const juce::String& path)
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            juce::MemoryBlock data;

            if (! file.existsAsFile() || ! file.loadFileAsData (data))
                ConsoleApplication::fail ("kvx-upd: cannot read " + file.getFullPathName(), usageError);

            return data;
        };

        std::vector<UpdPackage::BlockSpec> blocks;

        for (auto& value : options.getValues ("--block"))
        {
            if (blocks.size() == UpdPackage::numBlocks)
                ConsoleApplication::fail ("kvx-upd: a package holds at most 10 blocks", usageError);

            const bool skip = value.endsWith (":skip");
            const auto path = skip ? value.dropLastCharacters (5) : value;
            auto data = load (path);

            // The mixer is told each length in 24 bits.
            if (data.getSize() > UpdPackage::maxBlockLength)
                ConsoleApplication::fail ("kvx-upd: " + juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName() + " has "
                                              + juce::String ((juce::int64) data.getSize()) + " bytes; a block holds at most "
                                              + juce::String (UpdPackage::maxBlockLength),
                                          usageError);

            blocks.push_back ({ ! skip, std::move (data) });
        }

        const auto trailing = options.contains ("--trailing") ? load (options.getValue ("--trailing")) : juce::MemoryBlock();
        const auto package = UpdPackage::build (version, blocks, trailing);

        if (! out.replaceWithData (package.getData(), package.getSize()))
            ConsoleApplication::fail ("kvx-upd: cannot write " + out.getFullPathName(), usageError);

        std::cout << "wrote " << out.getFullPathName() << ": version " << versionText (version)
                  << ", " << package.getSize() << " bytes\n";
        return accepted;
    }
} // namespace

int main (int argc, char* argv[])
{
    using juce::ArgumentList;
    using juce::ConsoleApplication;

    const ArgumentList args (argc, argv);
    int result = accepted;

    CommandLineOptions makeOptions ("kvx-upd", { { "--version", "X.YY", "the firmware version, 0.01 to 9.99" }, { "--block", "FILE[:skip]", "the next block's data; :skip clears its write flag" }, { "--trailing", "FILE", "bytes written after the last block" } });

    ConsoleApplication app;
    app.addCommand ({ "info", "info FILE", "prints a package's version and blocks; exit 0 accepted, 1 rejected", {}, [&] (const ArgumentList& list)
                      {
                          CommandLineOptions none ("kvx-upd", {});
                          none.parse (list, 1, 1);

                          if (none.getPlainArguments().isEmpty())
                              ConsoleApplication::fail ("kvx-upd: info needs a file", usageError);

                          result = info (juce::File::getCurrentWorkingDirectory().getChildFile (none.getPlainArguments()[0]));
                      } });
    app.addCommand ({ "make", "make OUT --version X.YY [--block FILE[:skip]]... [--trailing FILE]", "writes a package of ten blocks", {}, [&] (const ArgumentList& list)
                      {
                          makeOptions.parse (list, 1, 1);

                          if (makeOptions.getPlainArguments().isEmpty())
                              ConsoleApplication::fail ("kvx-upd: make needs an output file", usageError);

                          result = make (juce::File::getCurrentWorkingDirectory().getChildFile (makeOptions.getPlainArguments()[0]), makeOptions);
                      } });
    app.addHelpCommand ("--help|-h", "kvx-upd: writes and checks update packages of the KVX-V47 mixer.\n\nmake's options:\n" + makeOptions.describe(), false);

    // A wrong command is named, as a wrong option is.
    if (app.findCommand (args, true) == nullptr)
    {
        std::cerr << "kvx-upd: " << (args.size() == 0 ? juce::String ("no command given") : "unknown command '" + args[0].text + "'")
                  << " (try --help)\n";
        return usageError;
    }

    const auto status = app.findAndRunCommand (args, true);
    return status != 0 ? status : result;
}
