#pragma once

#include <cstdint>

// The compiled-in resources, generated at build time from the text tables and
// images in this folder. Each length counts every byte of the file. The
// languages' string tables are declared with the language table (Languages.h).
#define KVX_DECLARE_RESOURCE(name)             \
    extern const unsigned char name##_array[]; \
    extern const int32_t name##_length;        \
    extern const unsigned char* name##_pointer;

KVX_DECLARE_RESOURCE (language_txt)
KVX_DECLARE_RESOURCE (warning_png)

#undef KVX_DECLARE_RESOURCE
