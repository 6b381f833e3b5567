#include "resources/Loader.h"
#include "resources/Binary.h"
#include "resources/FontSection.h"
#include "resources/ImageDecoder.h"
#include "resources/PreferredLanguages.h"
#include "resources/Table.h"

#include <cstring>
#include <string>

namespace
{
    constexpr int lineBufferSize = 2048;

    FlgTable sectionOfHeader (const char* line)
    {
        // The first name found wins, in this order, wherever it stands in the line.
        if (std::strstr (line, "FONT_MAC") != nullptr)
            return FLG_FONT_MAC;
        if (std::strstr (line, "LANG") != nullptr)
            return FLG_LANG;
        if (std::strstr (line, "STR") != nullptr)
            return FLG_STR;

        // Last, so that only a header that would otherwise name no section
        // opens it.
        if (std::strstr (line, "FONT_WIN") != nullptr)
            return FLG_FONT_WIN;

        return FLG_NONE;
    }

    // The framework's UTF-8 decoder trusts its input: a malformed sequence can
    // make it write past the string it allocated. Every byte that does not
    // start a complete sequence becomes U+FFFD before the text reaches it.
    juce::String textOfEntry (const char* entry)
    {
        std::string clean;

        for (size_t i = 0; entry[i] != 0;)
        {
            const auto lead = (uint8_t) entry[i];
            const int following = lead < 0x80             ? 0
                                  : (lead & 0xe0) == 0xc0 ? 1
                                  : (lead & 0xf0) == 0xe0 ? 2
                                  : (lead & 0xf8) == 0xf0 ? 3
                                                          : -1;
            bool complete = following >= 0;

            // The terminating NUL is no continuation byte, so this stops at it.
            for (int k = 1; complete && k <= following; ++k)
                complete = ((uint8_t) entry[i + (size_t) k] & 0xc0) == 0x80;

            if (complete)
            {
                clean.append (entry + i, (size_t) following + 1);
                i += (size_t) following + 1;
            }
            else
            {
                clean += "\xef\xbf\xbd";
                ++i;
            }
        }

        return juce::String::fromUTF8 (clean.data(), (int) clean.size());
    }
} // namespace

//==============================================================================
TxtLoader* TxtLoader::m_pinstance = nullptr;

TxtLoader::TxtLoader()
{
    Load (&language_txt_pointer, &language_txt_length, FontSection::ofThisPlatform(), m_font, numLanguages);
    Load (&language_txt_pointer, &language_txt_length, FLG_LANG, m_lang, numLanguages);
}

TxtLoader::~TxtLoader() = default;

void TxtLoader::createInstance()
{
    if (m_pinstance != nullptr)
        return;

    m_pinstance = new TxtLoader();
    m_pinstance->setLocale (m_pinstance->chkLocale());
}

TxtLoader* TxtLoader::getInstance()
{
    if (m_pinstance == nullptr)
        createInstance();

    return m_pinstance;
}

void TxtLoader::releaseInstance()
{
    if (m_pinstance == nullptr)
        return;

    delete m_pinstance;
    m_pinstance = nullptr;
}

//==============================================================================
uint32_t TxtLoader::chkLocale()
{
    for (auto& available : m_available)
        available = 1;

    return matchLocale (PreferredLanguages::get());
}

uint32_t TxtLoader::matchLocale (const juce::StringArray& identifiers)
{
    for (const auto& identifier : identifiers)
    {
        // The identifier is compared as it fits a 16-byte C string; no code is
        // longer than seven characters, so the cut never changes the answer.
        const auto cut = identifier.substring (0, 15);

        if (cut.isEmpty())
            continue;

        for (uint32_t j = 0; j < (uint32_t) numLanguages; ++j)
            if (cut.startsWithIgnoreCase (plangList[j]))
                return j;
    }

    return 0;
}

void TxtLoader::setLocale (uint32_t index)
{
    // Callers pass chkLocale's result or a selector id - 1; an index past the
    // list would read outside textList, so it is refused rather than trusted.
    if (index >= (uint32_t) numLanguages || index == m_locale)
        return;

    m_locale = index;
    Load (index, FLG_STR, m_string, numStrings);
}

//==============================================================================
void TxtLoader::Load (uint32_t index, FlgTable section, juce::String* dest, int32_t max)
{
    if (index >= (uint32_t) numLanguages)
        return;

    Load (ptextList[index].pointer, ptextList[index].length, section, dest, max);
}

void TxtLoader::Load (const unsigned char* const* text,
                      const int32_t* length,
                      FlgTable section,
                      juce::String* dest,
                      int32_t max)
{
    if (text == nullptr || length == nullptr || *text == nullptr || *length < 0)
        return;

    const auto* data = reinterpret_cast<const char*> (*text);
    const auto size = *length;

    char line[lineBufferSize];
    char entry[lineBufferSize];

    auto current = FLG_NONE;
    int32_t count = 0;
    int32_t pos = 0;

    while (pos < size)
    {
        int n = 0;

        while (pos < size && data[pos] != '\r' && data[pos] != '\n')
        {
            // A line longer than the buffer is cut at 2047 bytes; the rest of
            // it is skipped up to the line end.
            if (n < lineBufferSize - 1)
                line[n++] = data[pos];

            ++pos;
        }

        line[n] = 0;

        // CR LF, LF or CR ends a line.
        if (pos < size && data[pos] == '\r')
            ++pos;

        if (pos < size && data[pos] == '\n')
            ++pos;

        if (line[0] == 0 || line[0] == '#')
            continue;

        if (line[0] == ':')
        {
            if (std::strstr (line, "EOF") != nullptr)
                return;

            current = sectionOfHeader (line);
            continue;
        }

        if (current != section || count >= max)
            continue;

        Read (line, entry);
        dest[count++] = textOfEntry (entry);
    }
}

void TxtLoader::Read (const char* line, char* out)
{
    int n = 0;
    const char* p = std::strchr (line, '"');

    // A line without any quote holds no text: its entry is empty.
    if (p != nullptr)
    {
        ++p;

        // Never more than out's 2048 bytes, whatever the length of line.
        while (*p != 0 && *p != '"' && n < lineBufferSize - 1)
        {
            if (*p == '\\')
            {
                char escaped = 0;

                switch (p[1])
                {
                    case '"':
                        escaped = '"';
                        break;
                    case '\\':
                        escaped = '\\';
                        break;
                    case 'n':
                        escaped = '\n';
                        break;
                    case 'r':
                        escaped = '\r';
                        break;
                    case 't':
                        escaped = '\t';
                        break;
                    default:
                        break;
                }

                if (escaped != 0)
                {
                    out[n++] = escaped;
                    p += 2;
                    continue;
                }
            }

            out[n++] = *p++;
        }
    }

    out[n] = 0;
}

//==============================================================================
const juce::String& TxtLoader::getFont() const
{
    return m_locale < (uint32_t) numLanguages ? m_font[m_locale] : m_empty;
}

const juce::String& TxtLoader::getFont (uint32_t index) const
{
    return index < (uint32_t) numLanguages ? m_font[index] : m_empty;
}

const juce::String& TxtLoader::getLang (uint32_t index) const
{
    return index < (uint32_t) numLanguages ? m_lang[index] : m_empty;
}

const juce::String& TxtLoader::getString (uint32_t id) const
{
    return id < (uint32_t) numStrings ? m_string[id] : m_empty;
}

//==============================================================================
ImageLoader* ImageLoader::m_pinstance = nullptr;

ImageLoader::ImageLoader() { Load (0, &m_image); }

ImageLoader::~ImageLoader()
{
    // Dropping our value hands the picture back to the image cache, which
    // frees it once nobody else holds it.
    delete m_image;
}

void ImageLoader::createInstance()
{
    if (m_pinstance == nullptr)
        m_pinstance = new ImageLoader();
}

ImageLoader* ImageLoader::getInstance()
{
    if (m_pinstance == nullptr)
        createInstance();

    return m_pinstance;
}

void ImageLoader::releaseInstance()
{
    if (m_pinstance == nullptr)
        return;

    delete m_pinstance;
    m_pinstance = nullptr;
}

void ImageLoader::Load (uint32_t index, juce::Image** image)
{
    if (image == nullptr)
        return;

    *image = nullptr;

    if (index != 0)
        return;

    const auto& ref = pimageList[index];
    auto decoded = ImageDecoder::decode (*ref.pointer, (size_t) *ref.length);

    if (decoded.isValid())
        *image = new juce::Image (decoded);
}

juce::Image* ImageLoader::getImage (uint32_t index) { return index == 0 ? m_image : nullptr; }
