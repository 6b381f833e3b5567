#pragma once

#include "resources/Loader.h"

//==============================================================================
/** The section of the language table that names this platform's font of each
    language. One implementation per platform.
*/
struct FontSection
{
    static FlgTable ofThisPlatform();
};
