#pragma once

#include <cstdint>

// The compiled-in resources, generated at build time from the text tables and
// images in this folder. Each length counts every byte of the file.
#define KVX_DECLARE_RESOURCE(name)             \
    extern const unsigned char name##_array[]; \
    extern const int32_t name##_length;        \
    extern const unsigned char* name##_pointer;

KVX_DECLARE_RESOURCE (english_txt)
KVX_DECLARE_RESOURCE (french_txt)
KVX_DECLARE_RESOURCE (german_txt)
KVX_DECLARE_RESOURCE (spanish_txt)
KVX_DECLARE_RESOURCE (italian_txt)
KVX_DECLARE_RESOURCE (dutch_txt)
KVX_DECLARE_RESOURCE (russian_txt)
KVX_DECLARE_RESOURCE (portuguese_txt)
KVX_DECLARE_RESOURCE (simplified_chinese_txt)
KVX_DECLARE_RESOURCE (traditional_chinese_txt)
KVX_DECLARE_RESOURCE (korean_txt)
KVX_DECLARE_RESOURCE (japanese_txt)
KVX_DECLARE_RESOURCE (language_txt)
KVX_DECLARE_RESOURCE (warning_png)

#undef KVX_DECLARE_RESOURCE
