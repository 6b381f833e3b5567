#include "ui/FontResolver.h"
#include "resources/Languages.h"

#include <cstdlib>

#include <fontconfig/fontconfig.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace
{
    const char* languageTagFor (int languageIndex) { return Languages::get (languageIndex).fontconfigTag; }

    // The table's own name first, then the families that stand in for it.
    juce::StringArray familiesToAskFor (const juce::String& tableFontName)
    {
        juce::StringArray families (tableFontName);

        if (const auto* named = Languages::typefaceNamed (tableFontName.toRawUTF8()))
            for (const auto* substitute : named->substitutes)
                if (substitute != nullptr)
                    families.add (substitute);

        return families;
    }

    juce::StringArray familiesOf (FcPattern* font)
    {
        juce::StringArray families;
        FcChar8* value = nullptr;

        for (int i = 0; FcPatternGetString (font, FC_FAMILY, i, &value) == FcResultMatch; ++i)
            families.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (value)));

        return families;
    }

    bool coversLanguage (FcPattern* font, const char* tag)
    {
        if (tag == nullptr)
            return true;

        FcLangSet* languages = nullptr;

        if (FcPatternGetLangSet (font, FC_LANG, 0, &languages) != FcResultMatch || languages == nullptr)
            return false;

        return FcLangSetHasLang (languages, reinterpret_cast<const FcChar8*> (tag)) == FcLangEqual;
    }

    //==============================================================================
    /*  JUCE's own font list on Linux only takes files ending in .ttf, .otf,
        .pfb or .pcf from the folders named in fonts.conf, so font collections
        (.ttc, where the common CJK families live) and folders added by
        fontconfig's conf.d never reach it. Such files are shown to JUCE
        through symbolic links with a name it accepts, in a folder of this
        process that goes away at exit. With scanOnlyResolvedFonts, this
        folder is all JUCE's list holds.
    */
    class CollectionLinks
    {
    public:
        ~CollectionLinks()
        {
            if (folder.isDirectory())
                folder.deleteRecursively (false);
        }

        // Links the files of the family that are not linked yet and has JUCE
        // scan them; false when there was nothing new to show it.
        bool registerFamily (const juce::StringArray& families)
        {
            juce::StringArray newFiles;

            for (auto& family : families)
                for (auto& path : filesOfFamily (family))
                    newFiles.addIfNotAlreadyThere (path);

            // JUCE's list is made before the batch is linked, so that the
            // batch is scanned exactly once.
            juce::Font::findAllTypefaceNames();

            const auto batch = link (newFiles);

            if (batch == juce::File())
                return false;

            juce::Typeface::scanFolderForFonts (batch);
            return true;
        }

        // Links the files not linked yet into a new batch folder and returns
        // it, or no file when nothing was linked. Touches nothing of JUCE's.
        juce::File link (const juce::StringArray& files)
        {
            juce::StringArray newFiles;

            for (auto& path : files)
                if (linkedFiles.count (path) == 0)
                    newFiles.addIfNotAlreadyThere (path);

            if (newFiles.isEmpty() || ! ensureFolder())
                return {};

            auto batch = folder.getChildFile (juce::String (++batches));

            if (! batch.createDirectory())
                return {};

            int linked = 0;

            for (auto& path : newFiles)
            {
                juce::File target (path);
                auto linkFile =
                    batch.getChildFile (juce::String (linkedFiles.size()) + "-" + target.getFileName() + ".otf");

                // Marked as tried either way, so a failing file is not tried again.
                linkedFiles.insert (path);

                if (target.createSymbolicLink (linkFile, false))
                    ++linked;
            }

            return linked > 0 ? batch : juce::File();
        }

        bool ensureFolder()
        {
            if (folder == juce::File())
            {
                // Made atomically with mode 0700, so nobody else can put
                // files of their own where the links are read.
                auto templ = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("kvx-fonts-XXXXXX")
                                 .getFullPathName()
                                 .toStdString();

                if (::mkdtemp (templ.data()) == nullptr)
                    return false;

                folder = juce::File (juce::String (templ));
            }

            return folder.isDirectory();
        }

        juce::File getFolder() const { return folder; }

    private:
        juce::File folder;
        std::set<juce::String> linkedFiles;
        int batches = 0;

    public:
        static juce::StringArray filesOfFamily (const juce::String& family)
        {
            juce::StringArray files;

            // Two releases of one family can both be installed (another
            // package may bring an older copy along), with other outlines:
            // only the newest file of each style is shown to JUCE, so the text
            // does not depend on which packages happen to be on the machine.
            struct Newest
            {
                int version = -1;
                juce::String file;
            };

            std::map<juce::String, Newest> newestOfStyle;

            auto* pattern = FcPatternCreate();
            FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
            auto* objects = FcObjectSetBuild (FC_FILE, FC_STYLE, FC_FONTVERSION, static_cast<char*> (nullptr));

            if (auto* fonts = FcFontList (nullptr, pattern, objects))
            {
                for (int i = 0; i < fonts->nfont; ++i)
                {
                    FcChar8* file = nullptr;
                    FcChar8* style = nullptr;
                    int version = 0;

                    if (FcPatternGetString (fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                        continue;

                    FcPatternGetString (fonts->fonts[i], FC_STYLE, 0, &style);
                    FcPatternGetInteger (fonts->fonts[i], FC_FONTVERSION, 0, &version);

                    const auto path = juce::String::fromUTF8 (reinterpret_cast<const char*> (file));
                    const auto format = path.fromLastOccurrenceOf (".", false, false).toLowerCase();
                    const auto styleName = juce::String::fromUTF8 (style != nullptr ? (const char*) style : "");
                    auto& newest = newestOfStyle[styleName + "/" + (format == "pfb" ? "pfb" : "sfnt")];

                    // Equal versions keep the file that sorts first, whatever
                    // the order fontconfig lists them in.
                    if (version > newest.version || (version == newest.version && path < newest.file))
                        newest = { version, path };
                }

                FcFontSetDestroy (fonts);
            }

            for (auto& entry : newestOfStyle)
                files.addIfNotAlreadyThere (entry.second.file);

            FcObjectSetDestroy (objects);
            FcPatternDestroy (pattern);

            // The URW designs ship both as Type 1 and as OpenType, with other
            // metrics: the Type 1 files' ascent covers the Cyrillic and
            // accented capitals, the OpenType files' does not, and JUCE lays
            // lines out by the ascent. JUCE is shown one set, so that which
            // file it loads does not depend on the order it meets them in.
            juce::StringArray type1, openType;

            for (auto& file : files)
            {
                if (file.endsWithIgnoreCase (".pfb"))
                    type1.add (file);
                else if (file.endsWithIgnoreCase (".ttf") || file.endsWithIgnoreCase (".otf")
                         || file.endsWithIgnoreCase (".ttc") || file.endsWithIgnoreCase (".otc"))
                    openType.add (file);
            }

            auto& chosen = ! type1.isEmpty() ? type1 : (! openType.isEmpty() ? openType : files);
            chosen.sort (false);
            return chosen;
        }
    };

    CollectionLinks& collectionLinks()
    {
        static CollectionLinks links;
        return links;
    }

    //==============================================================================
    juce::String firstKnownOf (const juce::StringArray& families, const juce::StringArray& knownFamilies)
    {
        for (auto& family : families)
            if (knownFamilies.contains (family))
                return family;

        return {};
    }

    // fontconfig's ranking for the name and language; the first font that
    // covers the language and that JUCE can load gives the family.
    juce::String findFamily (const juce::String& tableFontName, const char* tag)
    {
        auto* pattern = FcPatternCreate();

        for (auto& family : familiesToAskFor (tableFontName))
            FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));

        if (tag != nullptr)
            FcPatternAddString (pattern, FC_LANG, reinterpret_cast<const FcChar8*> (tag));

        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        FcResult result = FcResultNoMatch;
        auto* sorted = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy (pattern);

        if (sorted == nullptr)
            return {};

        auto knownFamilies = juce::Font::findAllTypefaceNames();
        juce::String found, firstKnown;

        for (int i = 0; i < sorted->nfont && found.isEmpty(); ++i)
        {
            auto* font = sorted->fonts[i];
            auto families = familiesOf (font);
            auto known = firstKnownOf (families, knownFamilies);
            const auto covers = coversLanguage (font, tag);

            if (known.isEmpty() && covers && collectionLinks().registerFamily (families))
            {
                knownFamilies = juce::Font::findAllTypefaceNames();
                known = firstKnownOf (families, knownFamilies);
            }

            if (known.isEmpty())
                continue;

            if (firstKnown.isEmpty())
                firstKnown = known;

            if (covers)
                found = known;
        }

        FcFontSetDestroy (sorted);

        // Without any font for the language, one that at least loads.
        return found.isNotEmpty() ? found : firstKnown;
    }
} // namespace

//==============================================================================
namespace
{
    juce::String fileOfMatch (const char* name)
    {
        juce::String file;
        auto* pattern = FcNameParse (reinterpret_cast<const FcChar8*> (name));
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        FcResult result = FcResultNoMatch;

        if (auto* font = FcFontMatch (nullptr, pattern, &result))
        {
            FcChar8* value = nullptr;

            if (FcPatternGetString (font, FC_FILE, 0, &value) == FcResultMatch)
                file = juce::String::fromUTF8 (reinterpret_cast<const char*> (value));

            FcPatternDestroy (font);
        }

        FcPatternDestroy (pattern);
        return file;
    }

    juce::StringArray defaultSansFiles()
    {
        juce::StringArray files;

        for (auto* name : { "sans-serif", "sans-serif:bold" })
            files.addIfNotAlreadyThere (fileOfMatch (name));

        files.removeEmptyStrings();
        return files;
    }

    /*  fontconfig's start (its configuration files parsed, its caches mapped)
        runs on a thread of its own from the top of main, beside the
        framework's start, which mostly waits for the display and a settings
        process. Every fontconfig call of this file waits for it first, as
        fontconfig started twice at once would do the work twice.
    */
    struct FontconfigStart
    {
        std::mutex lock;
        std::future<juce::StringArray> defaultFiles;
    };

    FontconfigStart& fontconfigStart()
    {
        static FontconfigStart start;
        return start;
    }
} // namespace

juce::StringArray FontResolver::filesShownFor (const juce::String& family)
{
    waitForDefaultFonts();
    return CollectionLinks::filesOfFamily (family);
}

void FontResolver::scanOnlyResolvedFonts()
{
    if (std::getenv ("JUCE_FONT_PATH") != nullptr || ! collectionLinks().ensureFolder())
        return;

    ::setenv ("JUCE_FONT_PATH", collectionLinks().getFolder().getFullPathName().toRawUTF8(), 1);

    auto& start = fontconfigStart();
    const std::lock_guard<std::mutex> guard (start.lock);

    try
    {
        start.defaultFiles = std::async (std::launch::async, defaultSansFiles);
    }
    catch (const std::system_error&)
    {
        // Without a thread, the lookup is done here.
        collectionLinks().link (defaultSansFiles());
    }
}

void FontResolver::waitForDefaultFonts()
{
    auto& start = fontconfigStart();
    const std::lock_guard<std::mutex> guard (start.lock);

    // Linked before JUCE's list is made, which then scans them with the
    // folder, whatever first asks it for a font.
    if (start.defaultFiles.valid())
        collectionLinks().link (start.defaultFiles.get());
}

juce::String FontResolver::resolve (const juce::String& tableFontName, int languageIndex)
{
    waitForDefaultFonts();

    static std::map<std::pair<juce::String, int>, juce::String> cache;
    static juce::CriticalSection cacheLock;

    const juce::ScopedLock sl (cacheLock);
    const auto key = std::make_pair (tableFontName, languageIndex);

    auto cached = cache.find (key);

    if (cached != cache.end())
        return cached->second;

    auto family = findFamily (tableFontName, languageTagFor (languageIndex));

    if (family.isEmpty())
        family = juce::Font::getDefaultSansSerifFontName();

    cache.emplace (key, family);
    return family;
}
