#include <gtest/gtest.h>

#include "ui/FontResolver.h"

#include <fontconfig/fontconfig.h>
#include <map>

// Another package can bring an older release of a family along (two copies of
// the Arial substitute, with other outlines): JUCE is shown only the newest
// file of each style, so the screens do not depend on what else is installed.
TEST (FontResolverTest, JuceIsShownOnlyTheNewestFileOfEachStyle)
{
    for (const auto* tableName : { "Arial", "Helvetica Neue" })
    {
        const auto family = FontResolver::resolve (tableName, 0);
        const auto shown = FontResolver::filesShownFor (family);
        ASSERT_FALSE (shown.isEmpty()) << family;

        std::map<juce::String, std::pair<int, juce::String>> newest; // style -> version, file
        std::map<juce::String, int> shownPerStyle;

        auto* pattern = FcPatternCreate();
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
        auto* objects = FcObjectSetBuild (FC_FILE, FC_STYLE, FC_FONTVERSION, static_cast<char*> (nullptr));
        auto* fonts = FcFontList (nullptr, pattern, objects);
        ASSERT_NE (fonts, nullptr);

        for (int i = 0; i < fonts->nfont; ++i)
        {
            FcChar8 *file = nullptr, *style = nullptr;
            int version = 0;
            FcPatternGetString (fonts->fonts[i], FC_FILE, 0, &file);
            FcPatternGetString (fonts->fonts[i], FC_STYLE, 0, &style);
            FcPatternGetInteger (fonts->fonts[i], FC_FONTVERSION, 0, &version);
            const auto path = juce::String::fromUTF8 ((const char*) file);

            if (! shown.contains (path))
                continue;

            const auto styleName = juce::String::fromUTF8 ((const char*) style);
            ++shownPerStyle[styleName];

            // Every installed file of the same style and format is no newer.
            for (int j = 0; j < fonts->nfont; ++j)
            {
                FcChar8 *otherFile = nullptr, *otherStyle = nullptr;
                int otherVersion = 0;
                FcPatternGetString (fonts->fonts[j], FC_FILE, 0, &otherFile);
                FcPatternGetString (fonts->fonts[j], FC_STYLE, 0, &otherStyle);
                FcPatternGetInteger (fonts->fonts[j], FC_FONTVERSION, 0, &otherVersion);
                const auto otherPath = juce::String::fromUTF8 ((const char*) otherFile);

                if (styleName == juce::String::fromUTF8 ((const char*) otherStyle)
                    && otherPath.endsWithIgnoreCase (".pfb") == path.endsWithIgnoreCase (".pfb"))
                {
                    EXPECT_LE (otherVersion, version) << otherPath << " is newer than the shown " << path;
                }
            }
        }

        FcFontSetDestroy (fonts);
        FcObjectSetDestroy (objects);
        FcPatternDestroy (pattern);

        for (auto& [style, count] : shownPerStyle)
            EXPECT_EQ (count, 1) << family << " " << style << " is shown in " << count << " files";
    }
}
