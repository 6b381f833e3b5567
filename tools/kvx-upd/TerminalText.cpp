#include "TerminalText.h"
#include "resources/Loader.h"
#include <cstdarg>

namespace
{
    // The panel buttons named in the instructions; not translated.
    const char* const backButtonName = "BACK";
    const char* const parameterButtonName = "PARAMETER1 LEFT";

    // printf-style formatting of a table text, as the window does it.
    juce::String formatted (const juce::String& format, ...)
    {
        char* buffer = nullptr;

        va_list args;
        va_start (args, format);
        const int length = vasprintf (&buffer, format.toRawUTF8(), args);
        va_end (args);

        if (length < 0 || buffer == nullptr)
            return {};

        auto result = juce::String::fromUTF8 (buffer, -1);
        free (buffer);
        return result;
    }

    // The tables as the window has them: made here when nothing else made them.
    struct Tables
    {
        Tables()
            : own (TxtLoader::m_pinstance == nullptr)
        {
            TxtLoader::createInstance();
        }

        ~Tables()
        {
            if (own)
                TxtLoader::releaseInstance();
        }

        TxtLoader& operator*() const { return *TxtLoader::getInstance(); }

        // The device name of a valid package.
        std::string device() const { return TxtLoader::getInstance()->getString (2).toStdString(); }

        juce::String named (uint32_t id) const
        {
            const auto name = device();
            return formatted (TxtLoader::getInstance()->getString (id), name.c_str(), name.c_str());
        }

        const bool own;
    };

    bool isCjk (uint32_t language) { return language >= 8 && language <= 11; }
} // namespace

juce::String TerminalText::denied()
{
    const Tables t;
    return t.named (25);
}

juce::String TerminalText::versions (int current, int update)
{
    const Tables t;
    return formatted ((*t).getString (13), current / 100, current % 100) + "\n"
           + formatted ((*t).getString (14), update / 100, update % 100);
}

juce::String TerminalText::complete()
{
    const Tables t;
    return t.named (17);
}

juce::String TerminalText::notFound()
{
    const Tables t;
    return t.named (11);
}

juce::String TerminalText::error()
{
    const Tables t;
    const auto name = t.device();
    const auto step2 = isCjk ((*t).m_locale)
                           ? formatted ((*t).getString (22), backButtonName, parameterButtonName, name.c_str())
                           : formatted ((*t).getString (22), name.c_str(), backButtonName, parameterButtonName);

    return (*t).getString (18) + "\n" + t.named (21).replace ("\n", "") + "\n" + step2 + "\n" + (*t).getString (23);
}
