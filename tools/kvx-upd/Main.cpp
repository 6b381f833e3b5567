// kvx-upd: builds and inspects update packages with the same code the tool
// reads them with, and updates the mixer from a terminal with the same
// transfer and device layer as the window.
//
//   kvx-upd info FILE
//   kvx-upd make OUT --version 1.10 [--block FILE[:skip]]... [--trailing FILE]
//   kvx-upd list [--json]
//   kvx-upd flash PACKAGE [--yes] [--wait] [--device NODE] [--trace FILE]

#include "CommandLineOptions.h"
#include "FlashCommand.h"
#include "MixerList.h"
#include "PackageInfo.h"
#include "Terminal.h"
#include "app/SingleInstance.h"
#include "update/PlainFile.h"
#include "update/TransferTrace.h"
#include <juce_events/juce_events.h>
#include <iostream>

namespace
{
    // The success and usage codes are taken from the classes that also return them, and the
    // assertion stops the build if the two usage codes ever drift apart, since a command here can
    // end with either.
    constexpr int accepted = PackageInfo::accepted;
    constexpr int usageError = CommandLineOptions::usageError;
    static_assert (usageError == PackageInfo::usageError, "one exit code for a usage error");

    // Returns the usage code when the file cannot be opened at all; otherwise the code comes from
    // the report, which reads the open stream and prints to standard output. The path is passed
    // only as text for that report.
    int info (const juce::File& file)
    {
        // Only a regular file is a package: a pipe or a device is refused at
        // once, never waited on.
        const auto opened = PlainFile::openForReading (file);

        if (opened.stream == nullptr)
        {
            std::cerr << "kvx-upd: " << opened.reason << "\n";
            return usageError;
        }

        return PackageInfo::report (file.getFullPathName(), *opened.stream, std::cout);
    }

    // "1.10" -> 110; -1 for anything that is not one digit, a point and two digits.
    int parseVersion (const juce::String& text)
    {
        if (text.length() != 4 || text[1] != '.' || ! text.removeCharacters (".").containsOnly ("0123456789"))
            return -1;

        return (text[0] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    }

    // Builds the package in a fixed order: check the version, check the target, open each input,
    // write a temporary file, read it back, then replace the target. ConsoleApplication::fail
    // throws, so no return follows it; the exception unwinds this function, closing the inputs and
    // deleting the temporary file, and findAndRunCommand turns it into the exit code.
    int make (const juce::File& out, const CommandLineOptions& options)
    {
        using juce::ConsoleApplication;

        if (! options.contains ("--version"))
            ConsoleApplication::fail ("kvx-upd: make needs --version", usageError);

        const int version = parseVersion (options.getValue ("--version"));

        // The version is held in hundredths, so 0.01 is 1 and 9.99 is 999. This range also turns
        // away 0.00 and the -1 that parseVersion returns for text it refuses.
        if (version < 1 || version > 999)
            ConsoleApplication::fail ("kvx-upd: version must be between 0.01 and 9.99, written like 1.05", usageError);

        // Only regular files: a pipe or a device would be waited on, or read
        // as empty.
        auto open = [] (const juce::String& path)
        {
            // A relative path is resolved against the working directory; getChildFile keeps an
            // absolute path as it is.
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            auto opened = PlainFile::openForReading (file);

            if (opened.stream == nullptr)
                ConsoleApplication::fail ("kvx-upd: " + opened.reason, usageError);

            return std::move (opened.stream);
        };

        // Nothing but a regular file is replaced by the package.
        const auto notReplaceable = PlainFile::whyNotReplaceable (out);

        if (notReplaceable.isNotEmpty())
            ConsoleApplication::fail ("kvx-upd: " + notReplaceable + "; the package is not written there", usageError);

        // The blocks are streamed into the package, never held whole.
        std::vector<std::unique_ptr<juce::InputStream>> streams;
        // Each entry holds a raw pointer to a stream owned by the vector above, so streams must
        // live until the package is written. Growing that vector moves the owning pointers but not
        // the streams themselves, so pointers stored earlier stay valid.
        std::vector<UpdPackage::BlockSource> blocks;

        for (auto& value : options.getValues ("--block"))
        {
            // Tested before the next file is opened, so one block too many ends the run without
            // touching its file. Fewer blocks are accepted, and none at all is too.
            if (blocks.size() == UpdPackage::numBlocks)
                ConsoleApplication::fail ("kvx-upd: a package holds at most 10 blocks", usageError);

            // The suffix is five characters long: "a.bin:skip" becomes the path "a.bin" with the
            // write flag cleared. The data of a skipped block is still opened and handed to the
            // writer.
            const bool skip = value.endsWith (":skip");
            const auto path = skip ? value.dropLastCharacters (5) : value;
            streams.push_back (open (path));
            const auto size = streams.back()->getTotalLength();

            // The mixer is told each length in 24 bits.
            if (size > (juce::int64) UpdPackage::maxBlockLength)
                ConsoleApplication::fail (
                    "kvx-upd: " + juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName()
                        + " has " + juce::String (size) + " bytes; a block holds at most "
                        + juce::String (UpdPackage::maxBlockLength),
                    usageError);

            // Blocks keep the order of the --block options. One stream and one block are added per
            // turn, so index i means the same input in both vectors, which the check after writing
            // relies on.
            blocks.push_back ({ ! skip, streams.back().get() });
        }

        // Stays null without --trailing, and is passed to the writer like that.
        std::unique_ptr<juce::InputStream> trailing;

        if (options.contains ("--trailing"))
            trailing = open (options.getValue ("--trailing"));

        // Written beside the target and moved over it only when complete, then
        // read back with the updater's own check: what it finds must be what
        // was written.
        juce::TemporaryFile temp (out);
        bool written = false;

        {
            // The inner scope closes the file before it is read back and moved; Windows in
            // particular may refuse to rename a file that is still open. The output is buffered,
            // so a full disk may show only at the flush, and the status is therefore asked after
            // it.
            juce::FileOutputStream stream (temp.getFile());
            written = stream.openedOk() && UpdPackage::write (stream, version, blocks, trailing.get());
            stream.flush();
            written = written && stream.getStatus().wasOk();
        }

        const auto check = UpdPackage::parseFile (temp.getFile());
        // Compares the package read back with the request: the block count and version first, then
        // the write flag and length of each block given on the command line. Blocks beyond those
        // given are not compared. The first difference ends the loop.
        bool same = written && check.blocksRead == UpdPackage::numBlocks && check.version == version;

        for (size_t i = 0; i < blocks.size() && same; ++i)
            same = check.blocks[i].write == blocks[i].write
                   && (juce::int64) check.blocks[i].length == streams[i]->getTotalLength();

        // The order matters: after a mismatch the move is not even tried, so an existing package
        // at the target stays as it was.
        if (! same || ! temp.overwriteTargetFileWithTemporary())
            ConsoleApplication::fail ("kvx-upd: cannot write " + out.getFullPathName(), usageError);

        // Asked of the target after the move, so the size printed is that of the file now in
        // place.
        const auto packageSize = out.getSize();
        std::cout << "wrote " << out.getFullPathName() << ": version " << PackageInfo::versionText (version) << ", "
                  << packageSize << " bytes\n";
        return accepted;
    }
} // namespace

int main (int argc, char* argv[])
{
    using juce::ArgumentList;
    using juce::ConsoleApplication;

    const ArgumentList args (argc, argv);
    // Commands return nothing to the framework, so each one leaves its exit code here through the
    // captured reference. It must outlive the lambdas, as must the option tables below, which the
    // help text describes as well.
    int result = accepted;

    CommandLineOptions makeOptions (
        "kvx-upd",
        { { "--version", "X.YY", "the firmware version, 0.01 to 9.99" },
          { "--block", "FILE[:skip]", "the next block's data; :skip clears its write flag" },
          { "--trailing", "FILE", "bytes written after the last block" } });

    CommandLineOptions listOptions ("kvx-upd", { { "--json", {}, "print a JSON array" } });
    CommandLineOptions flashOptions (
        "kvx-upd",
        { { "--yes", {}, "update without asking (needed when standard input is not a terminal)" },
          { "--wait", {}, "wait for a mixer in update mode (Ctrl-C ends the wait)" },
          { "--device", "NODE", "the mixer at NODE, as list prints it (needed when more than one is present)" },
          { "--trace",
            "FILE",
            "write every report both ways to FILE (a new or regular file; never the package or a link)" } });

    ConsoleApplication app;
    app.addCommand ({ "info",
                      "info FILE",
                      "prints a package's version and blocks; exit 0 accepted, 1 rejected",
                      {},
                      [&] (const ArgumentList& list)
                      {
                          // The command takes no options, hence the empty table.
                          CommandLineOptions none ("kvx-upd", {});
                          none.parse (list, 1, 1);

                          if (none.getPlainArguments().isEmpty())
                              ConsoleApplication::fail ("kvx-upd: info needs a file", usageError);

                          result = info (
                              juce::File::getCurrentWorkingDirectory().getChildFile (none.getPlainArguments()[0]));
                      } });
    app.addCommand (
        { "make",
          "make OUT --version X.YY [--block FILE[:skip]]... [--trailing FILE]",
          "writes a package of ten blocks",
          {},
          [&] (const ArgumentList& list)
          {
              makeOptions.parse (list, 1, 1);

              if (makeOptions.getPlainArguments().isEmpty())
                  ConsoleApplication::fail ("kvx-upd: make needs an output file", usageError);

              result = make (juce::File::getCurrentWorkingDirectory().getChildFile (makeOptions.getPlainArguments()[0]),
                             makeOptions);
          } });
    app.addCommand ({ "list",
                      "list [--json]",
                      "lists the mixers in update mode; exit 0 one usable, 1 none, 3 denied",
                      {},
                      [&] (const ArgumentList& list)
                      {
                          listOptions.parse (list, 1);
                          // Keeps JUCE's message manager alive until the listing is done; it is
                          // created after the options have been parsed.
                          const juce::ScopedJuceInitialiser_GUI messages;
                          result = MixerList::print (MixerList::collect(), listOptions.contains ("--json"), std::cout);
                      } });
    app.addCommand ({ "flash",
                      "flash PACKAGE [--yes] [--wait] [--device NODE] [--trace FILE]",
                      "updates the mixer; exit 0 done, 1 refused, 3 no mixer, 4 failed, 130 Ctrl-C",
                      {},
                      [&] (const ArgumentList& list)
                      {
                          flashOptions.parse (list, 1, 1);

                          if (flashOptions.getPlainArguments().isEmpty())
                              ConsoleApplication::fail ("kvx-upd: flash needs a package file", usageError);

                          // Options left out keep their defaults, and FlashCommand reads meaning
                          // into them: an empty device accepts the one mixer present and refuses
                          // several, and an empty trace file means no trace.
                          const auto cwd = juce::File::getCurrentWorkingDirectory();
                          FlashCommand::Options options;
                          options.package = cwd.getChildFile (flashOptions.getPlainArguments()[0]);
                          options.yes = flashOptions.contains ("--yes");
                          options.wait = flashOptions.contains ("--wait");
                          // A reason for having no folder is kept instead of reported here;
                          // FlashCommand prints it only if it then fails to take the guard.
                          options.runtimeFolder =
                              SingleInstance::getRuntimeFolder (juce::File ("/tmp"), &options.runtimeProblem);

                          if (flashOptions.contains ("--device"))
                              options.device = flashOptions.getValue ("--device");

                          if (flashOptions.contains ("--trace"))
                              options.trace = cwd.getChildFile (flashOptions.getValue ("--trace"));

                          // Set up before the run, because FlashCommand polls the result while it
                          // waits for a mixer and while it transfers.
                          Terminal::catchInterrupt();
                          // FlashCommand runs the message loop itself, so the message manager must
                          // exist throughout. Declared before the console and the command, it is
                          // destroyed after both.
                          const juce::ScopedJuceInitialiser_GUI messages;

                          // FlashCommand keeps a reference to this object, which therefore has to
                          // outlive the run.
                          FlashCommand::Console console { std::cout, std::cerr };
                          console.inputIsTerminal = Terminal::inputIsTerminal();
                          console.outputIsTerminal = Terminal::outputIsTerminal();
                          // False at the end of input or when the read fails. An empty line counts
                          // as an answer, which FlashCommand takes as a no.
                          console.readLine = [] (std::string& line) { return (bool) std::getline (std::cin, line); };
                          console.interrupted = [] { return Terminal::interrupted(); };

                          result = FlashCommand (options, console).run();
                      } });
    // As terminal tools do: the usage lines first, then each command's
    // options, then what the commands do.
    app.addCommand (
        { "--help|-h",
          "--help|-h",
          "prints this help",
          {},
          [&] (const ArgumentList& list)
          {
              std::cout << "Usage:\n";
              app.printCommandList (list);
              std::cout
                  << "make's options:\n"
                  << makeOptions.describe() << "\nlist's options:\n"
                  << listOptions.describe() << "\nflash's options:\n"
                  << flashOptions.describe() << "\n"
                  << "kvx-upd writes and checks update packages of the KVX-V47 mixer, lists the mixers in\n"
                     "update mode and updates one from a terminal, as the updater window does.\n\n"
                     "flash checks the package as the window does, finds the mixer, shows both versions and asks\n"
                     "before it starts (--yes does not ask). The update ends with exit 0 only when the mixer\n"
                     "confirmed it; 4 when it failed, with the window's error text; 130 on Ctrl-C, which ends it\n"
                     "as closing the window does. It refuses to run while the updater window is open, and with\n"
                     "more than one mixer present unless --device names one.\n\n"
                     "The window writes the same trace when "
                  << TransferTrace::environmentVariable << " names a file." << std::endl;
          } });

    // A wrong command is named, as a wrong option is.
    if (app.findCommand (args, true) == nullptr)
    {
        std::cerr << "kvx-upd: "
                  << (args.size() == 0 ? juce::String ("no command given") : "unknown command '" + args[0].text + "'")
                  << " (try --help)\n";
        return usageError;
    }

    // A failure thrown by a command comes back as a status other than 0 and wins; otherwise the
    // code the command stored counts. For example, make without an output file gives status 2,
    // while flash without a mixer gives status 0 and result 3.
    const auto status = app.findAndRunCommand (args, true);
    return status != 0 ? status : result;
}
