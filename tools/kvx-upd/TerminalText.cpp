#include "TerminalText.h"
#include "resources/Loader.h"
#include "update/TableText.h"

namespace
{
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
            return TableText::format (TxtLoader::getInstance()->getString (id).toRawUTF8(), name.c_str(), name.c_str());
        }

        const bool own;
    };

} // namespace

juce::String TerminalText::denied()
{
    const Tables t;
    return TableText::permission ((*t).getString (25), t.device().c_str());
}

juce::String TerminalText::versions (int current, int update)
{
    const Tables t;
    return TableText::format ((*t).getString (13).toRawUTF8(), current / 100, current % 100) + "\n"
           + TableText::format ((*t).getString (14).toRawUTF8(), update / 100, update % 100);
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
    const auto step2 = TableText::modeInstruction ((*t).getString (22), (int) (*t).m_locale, name.c_str());

    return (*t).getString (18) + "\n" + t.named (21).replace ("\n", "") + "\n" + step2 + "\n" + (*t).getString (23);
}
