# The Windows build (cross-compiled with cmake/mingw-w64.cmake).
#
# Debian's framework decodes PNG and JPEG with the system's libpng and libjpeg
# and ships no copies of its own, and neither library exists for MinGW here.
# The framework's loaders are compiled against the host's headers (their API
# does not depend on the target) and linked to stand-ins that decode nothing;
# the tool decodes its one picture with the Windows Imaging Component instead
# (ImageDecoderWindows.cpp).

set (KVX_CODEC_HEADERS "${CMAKE_BINARY_DIR}/generated/codec-headers")
file (MAKE_DIRECTORY "${KVX_CODEC_HEADERS}")

foreach (header /usr/include/png.h /usr/include/pngconf.h /usr/include/pnglibconf.h
                /usr/include/jpeglib.h /usr/include/jmorecfg.h /usr/include/jerror.h /usr/include/jpegint.h
                /usr/include/x86_64-linux-gnu/jconfig.h)
    if (NOT EXISTS "${header}")
        message (FATAL_ERROR "${header} is missing: install libpng-dev and libjpeg-dev")
    endif()
    file (COPY "${header}" DESTINATION "${KVX_CODEC_HEADERS}" FOLLOW_SYMLINK_CHAIN)
endforeach()

add_library (kvx_unavailable_codecs STATIC "${CMAKE_CURRENT_LIST_DIR}/windows/UnavailableImageCodecs.cpp")
target_include_directories (kvx_unavailable_codecs PUBLIC "${KVX_CODEC_HEADERS}")

# The static zlib, so the programs need no DLL beside them.
find_library (ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package (ZLIB REQUIRED)

set (KVX_JUCE_PLATFORM_LIBRARIES kvx_unavailable_codecs ZLIB::ZLIB)

# Only DLLs from the system folder (source/app/native/windows/SystemDllsWindows.cpp
# restricts the search before any other code runs). The DLLs a program imports
# are loaded before any of its code, by the default search, which looks in
# the program's own folder first: those that are not among Windows' known
# DLLs (always the system's copies) are imported late instead, on their first
# call, after the restriction. Each gets a delay-load import library made
# from MinGW's own, under the same name in a folder searched first, so the
# framework's modules, which name these libraries themselves, link it too.
set (KVX_DELAY_LOAD_DIR "${CMAKE_BINARY_DIR}/generated/delay-load")
file (MAKE_DIRECTORY "${KVX_DELAY_LOAD_DIR}")

function (kvx_delay_loaded_library name)
    find_library (import_library NAMES lib${name}.a REQUIRED NO_CACHE)
    execute_process (COMMAND ${KVX_MINGW_TRIPLE}-nm "${import_library}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string (REGEX MATCHALL "__imp_[A-Za-z0-9_@]+" exports "${symbols}")
    list (REMOVE_DUPLICATES exports)
    list (TRANSFORM exports REPLACE "^__imp_" "")
    list (JOIN exports "\n" exports)
    file (WRITE "${KVX_DELAY_LOAD_DIR}/${name}.def" "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    execute_process (COMMAND ${KVX_MINGW_TRIPLE}-dlltool --input-def "${KVX_DELAY_LOAD_DIR}/${name}.def"
                             --dllname ${name}.dll --output-delaylib "${KVX_DELAY_LOAD_DIR}/lib${name}.a"
                     COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Ours (HID, the image decoder) and the framework's (multimedia timers,
# version resources, internet, DXGI, sockets).
foreach (name hid windowscodecs winmm version wininet dxgi wsock32)
    kvx_delay_loaded_library (${name})
endforeach()

# Every program that links the shipped code runs the restriction.
set (KVX_PLATFORM_LINK_OPTIONS -Wl,--undefined=kvxLoadSystemDllsOnly "-L${KVX_DELAY_LOAD_DIR}")

# Windows' own services: the image decoder (COM), fonts (GDI), the pipes and
# the session's messages, the HID devices (SetupAPI and hid.dll).
set (KVX_PLATFORM_LIBRARIES windowscodecs ole32 gdi32 user32 advapi32 setupapi hid)

# GoogleTest from Debian's source package, built for the target.
if (KVX_BUILD_TESTS)
    set (INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set (BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set (gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    # It names its target GTest::gtest as the installed package does.
    add_subdirectory (/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

# ctest runs the Windows programs under Wine (xvfb-run gives it a display).
set (CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tools/wine-run.sh")
