/*
 * Builds plain terminal lines from the updater's text tables. Each function holds a Tables object
 * while it looks up and formats its texts, so the tables exist for that long. If the tables were
 * already loaded, they are used and left in place; otherwise they are released on return.
 */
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
            // own is set before this call; checked afterwards, the pointer could no longer tell
            // who made the tables.
            TxtLoader::createInstance();
        }

        ~Tables()
        {
            if (own)
                TxtLoader::releaseInstance();
        }

        TxtLoader& operator*() const { return *TxtLoader::getInstance(); }

        // The device name of a valid package.
        std::string device() const { return TxtLoader::getInstance()->getString (TextId::mixerName).toStdString(); }

        juce::String named (TextId id) const
        {
            // Kept in a local, so the c_str() pointers stay valid during the formatting.
            const auto name = device();
            return TableText::format (TxtLoader::getInstance()->getString (id).toRawUTF8(), name.c_str(), name.c_str());
        }

        const bool own;
    };

} // namespace

juce::String TerminalText::denied()
{
    const Tables t;
    return TableText::permission ((*t).getString (TextId::permission), t.device().c_str());
}

juce::String TerminalText::versions (int current, int update)
{
    // Not used by name; it keeps the tables loaded during the call.
    const Tables t;
    return TableText::versions (current, update);
}

juce::String TerminalText::complete()
{
    const Tables t;
    return t.named (TextId::complete);
}

juce::String TerminalText::notFound()
{
    const Tables t;
    return t.named (TextId::notConnected);
}

juce::String TerminalText::error()
{
    const Tables t;
    const auto name = t.device();
    const auto step2 =
        TableText::modeInstruction ((*t).getString (TextId::updateModeStep), (int) (*t).m_locale, name.c_str());

    // The connect step's line breaks are removed, so it takes one line here.
    return (*t).getString (TextId::errorHeadline) + "\n" + t.named (TextId::connectStep).replace ("\n", "") + "\n"
           + step2 + "\n" + (*t).getString (TextId::restartStep);
}
