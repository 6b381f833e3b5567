/*
 * Finds a typeface record by exact, case-sensitive name, trying the language rows' fonts first and
 * then the Windows-only list.
 */
#include "resources/Languages.h"

#include <cstring>

const NamedTypeface* Languages::typefaceNamed (const char* name) noexcept
{
    if (name == nullptr)
        return nullptr;

    // Each row's font is dereferenced unchecked, so none may be null.
    for (const auto& language : languageTable)
        if (std::strcmp (language.font->name, name) == 0)
            return language.font;

    for (const auto* typeface : Typefaces::windowsOnly)
        if (std::strcmp (typeface->name, name) == 0)
            return typeface;

    return nullptr;
}
