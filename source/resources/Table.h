#pragma once

#include "resources/Languages.h"
#include <juce_core/juce_core.h>
#include <array>

/** Language codes in index order ("en", "fr", ... "ja"), from the language table. */
extern const std::array<juce::String, numLanguages> langList;
/** String table of each language, in index order. */
extern const std::array<ResourceRef, numLanguages> textList;
/** Compiled-in images; index 0 is the warning sign. */
extern const ResourceRef imageList[1];

extern const juce::String* plangList;
extern const ResourceRef* ptextList;
extern const ResourceRef* pimageList;

/** USB product id looked for, by device type (1 when a valid package was found). */
extern const int32_t HidDeviceType[2];
