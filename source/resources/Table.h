#pragma once

#include <juce_core/juce_core.h>

/** Number of languages; the language index runs from 0 (English) to 11. */
constexpr int numLanguages = 12;

/** A compiled-in resource: the address of its data pointer and of its length. */
struct ResourceRef
{
    const unsigned char* const* pointer;
    const int32_t* length;
};

/** Language codes in index order ("en", "fr", ... "ja"). */
extern const juce::String langList[numLanguages];
/** String table of each language, in index order. */
extern const ResourceRef textList[numLanguages];
/** Compiled-in images; index 0 is the warning sign. */
extern const ResourceRef imageList[1];

extern const juce::String* plangList;
extern const ResourceRef* ptextList;
extern const ResourceRef* pimageList;

/** USB product id looked for, by device type (1 when a valid package was found). */
extern const int32_t HidDeviceType[2];
