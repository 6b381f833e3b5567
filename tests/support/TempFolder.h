#pragma once

#include <juce_core/juce_core.h>

/** A fresh folder in the temporary directory, deleted with everything in it. */
class TempFolder final
{
public:
    TempFolder()
        : folder (juce::File::createTempFile ("kvx-test"))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    const juce::File& get() const noexcept { return folder; }
    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};
