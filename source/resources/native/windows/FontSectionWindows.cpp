/*
 * Makes Windows builds read font names from the FONT_WIN section.
 */
#include "resources/FontSection.h"

FlgTable FontSection::ofThisPlatform() { return FLG_FONT_WIN; }
