#pragma once

#include "resources/Languages.h"
#include <juce_graphics/juce_graphics.h>

/** Sections of a text table. */
enum FlgTable
{
    FLG_NONE = 0,
    FLG_FONT_WIN = 1,
    FLG_FONT_MAC = 2,
    FLG_LANG = 3,
    FLG_STR = 4
};

/** The entries of a language's string section, by what they say; every
    table has them in this order. */
enum class TextId : uint32_t
{
    none = 0, // an empty entry
    makerName, // "KVX": the mixer's name while no valid package was found
    mixerName, // "KVX-V47"
    windowTitle,
    ok,
    start,
    cancel,
    close,
    languageHeadline,
    languageRequest,
    packageError, // there is an error in the update file
    notConnected,
    readyHeadline, // updates the version of the mixer's firmware
    currentVersion, // "Current Version: Ver. %d.%02d"
    updateVersion, // "Update Version : Ver. %d.%02d"
    updatingHeadline,
    pleaseWait,
    complete,
    errorHeadline,
    notUpdated, // it was not possible to update the program
    notRecognised,
    connectStep, // 1. connect the mixer
    updateModeStep, // 2. start it in update mode
    restartStep, // 3. restart this program
    updateModeInstruction, // start it in update mode, on the ready screen
    permission, // found, but this user may not open it
    count
};

//==============================================================================
/** The compiled-in text tables: language names, font names and the strings of
    the current language. A process-wide singleton used on the message thread.
*/
class TxtLoader
{
public:
    static void createInstance();
    static TxtLoader* getInstance();
    static void releaseInstance();

    /** The entries of a language's string section, each table's and the loader's. */
    static constexpr int32_t numStrings = (int32_t) TextId::count;

    /** Marks every language available and picks one from the user's preferred
        languages; 0 (English) when none matches. */
    uint32_t chkLocale();
    void setLocale (uint32_t index);

    /** Reads the entries of one section of a table, at most max of them. */
    static void Load (const unsigned char* const* text,
                      const int32_t* length,
                      FlgTable section,
                      juce::String* dest,
                      int32_t max);
    void Load (uint32_t index, FlgTable section, juce::String* dest, int32_t max);

    /** Decodes the entry of one table line into out (at least 2048 bytes). */
    static void Read (const char* line, char* out);

    const juce::String& getFont() const;
    const juce::String& getFont (uint32_t index) const;
    const juce::String& getLang (uint32_t index) const;
    const juce::String& getString (uint32_t id) const;
    const juce::String& getString (TextId id) const { return getString ((uint32_t) id); }

    /** Index of the first identifier that begins with a language code, in the
        order given; 0 when none does. */
    static uint32_t matchLocale (const juce::StringArray& identifiers);

    uint32_t m_locale = 0xFFFFFFFF;
    juce::String m_empty;
    uint8_t m_available[numLanguages] {};
    juce::String m_font[numLanguages];
    juce::String m_lang[numLanguages];
    juce::String m_string[numStrings];

    static TxtLoader* m_pinstance;

private:
    TxtLoader();
    virtual ~TxtLoader();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TxtLoader)
};

//==============================================================================
/** The compiled-in images, decoded once. A process-wide singleton. */
class ImageLoader
{
public:
    static void createInstance();
    static ImageLoader* getInstance();
    static void releaseInstance();

    void Load (uint32_t index, juce::Image** image);
    /** The image of the given index, or null; the loader keeps ownership. */
    juce::Image* getImage (uint32_t index);

    juce::Image* m_image = nullptr;

    static ImageLoader* m_pinstance;

private:
    ImageLoader();
    virtual ~ImageLoader();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageLoader)
};
