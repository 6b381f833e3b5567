#pragma once

#include "update/UpdPackage.h"
#include <ostream>

//==============================================================================
/** What `kvx-upd info` prints about a package held in memory: version, size,
    the records as far as they could be read, and the verdict.
*/
struct PackageInfo
{
    enum ExitCode
    {
        accepted = 0,
        rejected = 1,
        usageError = 2
    };

    /** Writes the report for the named file's bytes to out and returns
        accepted or rejected. */
    static int report (const juce::String& name, const uint8_t* data, int64_t size, std::ostream& out);

    /** Why the tool would refuse the package; empty when it takes it. */
    static juce::String refusal (const UpdPackage::Result& result);

    /** "1.10" for 110. */
    static juce::String versionText (int version);
};
