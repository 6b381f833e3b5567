// render-screens FOLDER: writes every screen of the updater as a PNG into
// FOLDER. Run by hand after a deliberate change of the screens, look at the
// images, and commit them to tests/reference as the new references.

#include "support/Screens.h"
#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: render-screens FOLDER\n";
        return 2;
    }

    setenv ("LANGUAGE", "en", 1);
    juce::ScopedJuceInitialiser_GUI juce;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    for (const auto& screen : screens::all())
    {
        const auto file = folder.getChildFile (juce::String (screen.name) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (screens::render (screen), out))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << file.getFullPathName() << "\n";
    }

    return 0;
}
