# What differs between the platforms at build time: the system libraries the
# shipped code links, and which of the per-platform source files are built.
# A module keeps each platform's side of a seam in native/linux/ or
# native/windows/, named <Seam><Platform>.cpp; everything outside a native/
# folder is built on every platform.

if (WIN32)
    set (KVX_NATIVE_PLATFORM windows)
    include ("${CMAKE_CURRENT_LIST_DIR}/KvxWindows.cmake")
else()
    set (KVX_NATIVE_PLATFORM linux)
    find_package (PkgConfig REQUIRED)
    pkg_check_modules (HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
    pkg_check_modules (UDEV REQUIRED IMPORTED_TARGET libudev)
    pkg_check_modules (FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
    pkg_check_modules (FREETYPE REQUIRED IMPORTED_TARGET freetype2)
    # The display quirks reach into Xlib's event conversion.
    find_package (X11 REQUIRED)
    set (KVX_JUCE_PLATFORM_LIBRARIES juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    set (KVX_PLATFORM_LIBRARIES PkgConfig::HIDAPI PkgConfig::UDEV PkgConfig::FONTCONFIG PkgConfig::FREETYPE X11::X11)
endif()

# Appends to the list named by `var` this platform's files of the given
# folders: those in each folder's native/<platform>/ and in its modules'
# (<folder>/*/native/<platform>/). The files outside native/ folders are the
# caller's to list.
function (kvx_add_native_sources var)
    set (found "${${var}}")

    foreach (folder IN LISTS ARGN)
        file (GLOB native CONFIGURE_DEPENDS
              "${folder}/native/${KVX_NATIVE_PLATFORM}/*.cpp" "${folder}/native/${KVX_NATIVE_PLATFORM}/*.h"
              "${folder}/*/native/${KVX_NATIVE_PLATFORM}/*.cpp" "${folder}/*/native/${KVX_NATIVE_PLATFORM}/*.h")
        list (APPEND found ${native})
    endforeach()

    set (${var} "${found}" PARENT_SCOPE)
endfunction()
