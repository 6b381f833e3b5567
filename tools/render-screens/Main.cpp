// render-screens FOLDER: writes every screen of the updater that has a
// reference image as a PNG into FOLDER.
// render-screens --sheets FOLDER: writes the contact sheets, all eight
// screens of each language in one PNG named after the language's code.
// Run by hand after a deliberate change of the screens, look at the images,
// and commit them (tests/reference, docs/screens) as the new references.

#include "resources/ImageEncoder.h"
#include "support/Screens.h"
#include "ui/FontResolver.h"
#include <iostream>

namespace
{
    bool write (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);

        if (! out.openedOk() || ! ImageEncoder::writePng (image, out))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return false;
        }

        std::cout << file.getFullPathName() << "\n";
        return true;
    }
} // namespace

int main (int argc, char* argv[])
{
    const bool sheets = argc == 3 && juce::String (argv[1]) == "--sheets";

    if (argc != 2 && ! sheets)
    {
        std::cerr << "usage: render-screens FOLDER\n       render-screens --sheets FOLDER\n";
        return 2;
    }

    setenv ("LANGUAGE", "en", 1);
    FontResolver::scanOnlyResolvedFonts();
    FontResolver::waitForDefaultFonts();
    juce::ScopedJuceInitialiser_GUI juce;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]);
    folder.createDirectory();

    if (sheets)
    {
        for (int language = 0; language < screens::numLanguages; ++language)
            if (! write (screens::contactSheet (language),
                         folder.getChildFile (screens::languageCode (language) + ".png")))
                return 1;

        return 0;
    }

    for (const auto& screen : screens::all())
        if (! write (screens::render (screen), folder.getChildFile (screen.name + ".png")))
            return 1;

    return 0;
}
