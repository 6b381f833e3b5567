#include "resources/FontSection.h"

// ":FONT_WIN" is no header the parser knows, so its entries are the ones that
// land in FLG_NONE: the language table has no other lines there.
FlgTable FontSection::ofThisPlatform() { return FLG_NONE; }
