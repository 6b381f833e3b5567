/*
 * Derives per-language arrays from the language table, so codes and string tables share its index
 * order, and exposes them through plain pointers.
 */
#include "resources/Table.h"
#include "resources/Binary.h"
#include "ProductFacts.h"

namespace
{
    // The member pointer picks the field; Item's constructor converts it, for instance from a C
    // string to juce::String.
    template <typename Item, typename Field>
    std::array<Item, numLanguages> column (Field field)
    {
        std::array<Item, numLanguages> items;

        for (size_t i = 0; i < items.size(); ++i)
            items[i] = Item (languageTable[i].*field);

        return items;
    }
} // namespace

const std::array<juce::String, numLanguages> langList = column<juce::String> (&Language::code);

const std::array<ResourceRef, numLanguages> textList = column<ResourceRef> (&Language::strings);

const ResourceRef imageList[1] = {
    { &warning_png_pointer, &warning_png_length },
};

// These point into the arrays above and carry no length, so callers must check the index.
const juce::String* plangList = langList.data();
const ResourceRef* ptextList = textList.data();
const ResourceRef* pimageList = imageList;

const int32_t HidDeviceType[2] = { 0x0000, ProductFacts::usbProductId };
