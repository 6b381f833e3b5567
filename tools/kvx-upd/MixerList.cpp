/*
 * Lists the mixers in update mode and reports them as text or JSON, with an exit code that sums up
 * the list. Collecting opens the device layer, takes the entries and closes it again, so printing
 * works on plain data. Version and denial texts are made by functions that FlashCommand calls too,
 * so both commands word them alike.
 */
#include "MixerList.h"
#include "AccessAdvice.h"
#include <cstdio>

namespace
{
    juce::String hex4 (int32_t value) { return "0x" + juce::String::toHexString (value).paddedLeft ('0', 4); }

    juce::String jsonString (const juce::String& text) { return juce::JSON::toString (juce::var (text)); }
} // namespace

std::vector<HidUtil::Listed> MixerList::collect()
{
    // Type 1: the mixer as a valid package looks for it.
    HidUtil hid;
    std::vector<HidUtil::Listed> mixers;

    // A failed start leaves the list empty, which print reports as no mixer.
    if (hid.initialize (nullptr, 1))
        mixers = hid.listMixers();

    hid.finalize();
    return mixers;
}

juce::String MixerList::versionText (int version)
{
    char text[32] {};
    // Two digits after the point keep 105 as "1.05", not "1.5".
    std::snprintf (text, sizeof (text), "%d.%02d", version / 100, version % 100);
    return text;
}

juce::String MixerList::deniedAdvice (const juce::String& node, HidDenial why)
{
    return AccessAdvice::about (node, why);
}

int MixerList::print (const std::vector<HidUtil::Listed>& mixers, bool json, std::ostream& out)
{
    bool anyUsable = false;

    for (auto& mixer : mixers)
        anyUsable = anyUsable || mixer.permitted;

    if (json)
    {
        out << "[";

        for (size_t i = 0; i < mixers.size(); ++i)
        {
            const auto& m = mixers[i];
            out << (i > 0 ? ",\n " : "") << "{\"node\": " << jsonString (m.node)
                << ", \"vendorId\": " << jsonString (hex4 (m.vendorId))
                << ", \"productId\": " << jsonString (hex4 (m.productId))
                << ", \"version\": " << (m.permitted ? jsonString (versionText (m.version)) : juce::String ("null"))
                << ", \"access\": " << (m.permitted ? "true" : "false");

            // Only a denied mixer has this key; its version is null.
            if (! m.permitted)
                out << ", \"problem\": " << jsonString (deniedAdvice (m.node, m.denial));

            out << "}";
        }

        out << "]\n";
    }
    else
    {
        if (mixers.empty())
            out << "no mixer in update mode found\n";

        for (auto& m : mixers)
        {
            out << m.node << "  " << hex4 (m.vendorId) << ":" << hex4 (m.productId) << "  ";

            if (m.permitted)
                out << "version " << versionText (m.version) << "  ok\n";
            else
                out << "version ?  denied\n  " << deniedAdvice (m.node, m.denial).replace ("\n", "\n  ") << "\n";
        }
    }

    if (mixers.empty())
        return none;

    // One mixer that may be opened is enough, even beside denied ones.
    return anyUsable ? usable : denied;
}
