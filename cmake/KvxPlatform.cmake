# What differs between the platforms at build time: the system libraries the
# shipped code links, and which of the per-platform source files are built.
# A seam's Windows file ends in Windows.cpp (Wine* and Windows* files belong
# to Windows too); the Linux files are listed below by name.

set (KVX_LINUX_ONLY_SOURCES
     source/HidUtil/platform/HidInputQueueLinux.cpp
     source/HidUtil/platform/HidapiNodeSource.cpp
     source/HidUtil/platform/HidapiNodeSource.h
     source/HidUtil/platform/LinuxHidPlatform.cpp
     source/HidUtil/platform/LinuxHidPlatform.h
     source/HidUtil/platform/SystemHidPlatformLinux.cpp
     source/app/ApplicationMainLinux.cpp
     source/app/DisplayQuirksLinux.cpp
     source/app/QuitSignals.cpp
     source/app/SingleInstance.cpp
     source/resources/ImageDecoderLinux.cpp
     source/resources/ImageEncoderLinux.cpp
     source/resources/FontSectionLinux.cpp
     source/resources/PreferredLanguagesLinux.cpp
     source/ui/FontResolver.cpp
     source/ui/FontScaleLinux.cpp
     source/update/PlainFileLinux.cpp
     source/update/ProgramLocation.cpp)

if (WIN32)
    include ("${CMAKE_CURRENT_LIST_DIR}/KvxWindows.cmake")
else()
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

# Keeps the files of this platform in the list named by `var`.
function (kvx_select_platform_sources var)
    set (kept "")

    foreach (file IN LISTS ${var})
        file (RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
        get_filename_component (name "${file}" NAME_WE)
        list (FIND KVX_LINUX_ONLY_SOURCES "${relative}" linuxIndex)
        set (windowsOnly OFF)

        if (name MATCHES "Windows$" OR name MATCHES "^(Wine|Windows)")
            set (windowsOnly ON)
        endif()

        if (WIN32 AND linuxIndex GREATER -1)
            continue()
        elseif (NOT WIN32 AND windowsOnly)
            continue()
        endif()

        list (APPEND kept "${file}")
    endforeach()

    set (${var} "${kept}" PARENT_SCOPE)
endfunction()
