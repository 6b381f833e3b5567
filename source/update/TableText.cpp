/*
 * Fills printf-style table texts with their arguments and returns them as strings. The other
 * functions all go through format, and each must pass its arguments in the order and of the types
 * its text expects, since nothing checks them here.
 */
#include "update/TableText.h"
#include "ProductFacts.h"
#include "resources/Languages.h"
#include "resources/Loader.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace
{
    // The panel buttons named in the instructions; not translated.
    const char* const backButtonName = "BACK";
    const char* const parameterButtonName = "PARAMETER1 LEFT";
} // namespace

juce::String TableText::format (const char* format, ...)
{
    // Measured first, then written: standard C on every platform.
    va_list args, copy;
    // Measuring uses up args, so the writing pass needs its own copy.
    va_start (args, format);
    va_copy (copy, args);
    const int length = std::vsnprintf (nullptr, 0, format, args);
    va_end (args);

    // One extra byte holds the terminating zero; a negative length still gives a one-byte buffer.
    std::vector<char> buffer ((size_t) juce::jmax (0, length) + 1);
    const int written = length < 0 ? -1 : std::vsnprintf (buffer.data(), buffer.size(), format, copy);
    va_end (copy);

    if (written < 0)
        return {};

    return juce::String::fromUTF8 (buffer.data(), written);
}

juce::String TableText::modeInstruction (const juce::String& text, int language, const char* deviceName)
{
    // All three arguments are strings, so a wrong order would show as swapped names, not as an
    // error.
    return Languages::get (language).buttonNamesFirst
               ? format (text.toRawUTF8(), backButtonName, parameterButtonName, deviceName)
               : format (text.toRawUTF8(), deviceName, backButtonName, parameterButtonName);
}

juce::String TableText::permission (const juce::String& text, const char* deviceName)
{
    return format (text.toRawUTF8(), deviceName, ProductFacts::udevRuleName);
}

juce::String TableText::versions (int current, int update)
{
    // 105 splits into 1 and 5, so the zero in 1.05 must come from the text's own format.
    const auto* txt = TxtLoader::getInstance();
    return format (txt->getString (TextId::currentVersion).toRawUTF8(), current / 100, current % 100) + "\n"
           + format (txt->getString (TextId::updateVersion).toRawUTF8(), update / 100, update % 100);
}
