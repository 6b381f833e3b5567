#pragma once

#include "update/UpdPackage.h"
#include <ostream>

//==============================================================================
/** What `kvx-upd info` prints about a package: version, size, the records as
    far as they could be read, and the verdict. The package is checked by the
    updater's own streaming check, so the verdict is the updater's and the
    memory used does not grow with the file.
*/
struct PackageInfo
{
    enum ExitCode
    {
        accepted = 0,
        rejected = 1,
        usageError = 2
    };

    /** Writes the report for the named package, read from in, to out and
        returns accepted or rejected. */
    static int report (const juce::String& name, juce::InputStream& in, std::ostream& out);

    /** Why the tool would refuse the package; empty when it takes it. */
    static juce::String refusal (const UpdPackage::Result& result);

    /** "1.10" for 110. */
    static juce::String versionText (int version);
};
