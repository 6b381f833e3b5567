# Debian's hardening for the Linux release builds (everything the build
# compiles, so the tool and kvx-upd, and the Debian package made from them):
# position-independent executables, the stack protector, fortified libc calls
# and full RELRO with immediate binding. dpkg-buildflags names the flags as
# Debian's own packages get them; without it, the same set is named here.
# The sanitizer and fuzz builds keep their own flags, and a Debug build has no
# optimiser for the fortified calls to work with.
if (NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT KVX_SANITIZE STREQUAL "" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
endif()

set (KVX_HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
set (KVX_HARDENING_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
set (KVX_HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)

find_program (KVX_DPKG_BUILDFLAGS dpkg-buildflags)
if (KVX_DPKG_BUILDFLAGS)
    # Only the hardening features: the build type chooses optimisation and
    # debugging information, as in every other build.
    foreach (kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process (
            COMMAND "${CMAKE_COMMAND}" -E env
                    "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all optimize=-all qa=-all"
                    "DEB_${kind}_MAINT_STRIP=-g -O2"
                    "${KVX_DPKG_BUILDFLAGS}" --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if (status EQUAL 0)
            separate_arguments (KVX_HARDENING_${kind} UNIX_COMMAND "${flags}")
        endif()
    endforeach()
endif()

add_compile_options (${KVX_HARDENING_CPPFLAGS} ${KVX_HARDENING_CXXFLAGS})
add_link_options (${KVX_HARDENING_LDFLAGS})

# PIE named, not left to the compiler's default.
include (CheckPIESupported)
check_pie_supported (LANGUAGES C CXX)
set (CMAKE_POSITION_INDEPENDENT_CODE ON)

message (STATUS "Hardening: ${KVX_HARDENING_CPPFLAGS} ${KVX_HARDENING_CXXFLAGS} ${KVX_HARDENING_LDFLAGS} PIE")
