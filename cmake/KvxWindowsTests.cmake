include (GoogleTest)

# The unit tests as a Windows program, run under Wine by tools/test-windows.sh:
# the same tests as on Linux, and Windows' own from native/ folders.

file (GLOB KVX_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp")
kvx_add_native_sources (KVX_TEST_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}")
list (REMOVE_ITEM KVX_TEST_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/support/Screens.cpp") # kvxdev's

add_executable (kvx_tests ${KVX_TEST_SOURCES})
target_include_directories (kvx_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries (kvx_tests PRIVATE kvxdev kvxcli kvxupd_flash GTest::gtest)
kvx_batch_test_sources (kvx_tests)
# Windows' own headers define macros (min, max, small, ...) that the files
# after them in a batch would meet: the native tests, which include them,
# build alone.
set (KVX_WINDOWS_TEST_SOURCES "${KVX_TEST_SOURCES}")
list (FILTER KVX_WINDOWS_TEST_SOURCES INCLUDE REGEX "/native/windows/")
set_source_files_properties (${KVX_WINDOWS_TEST_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The tests name the folders of the build machine; the Wine run sees them
# through its Z: drive.
target_compile_definitions (kvx_tests PRIVATE
    KVX_TEST_REFERENCE_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}/reference"
    KVX_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}"
    KVX_CONTACT_SHEETS="docs/screens/windows"
    KVX_UPD_TOOL="Z:$<TARGET_FILE:kvx-upd>"
    KVX_GENERATED_RULE="Z:${KVX_UDEV_RULE}"
    KVX_GENERATED_DESKTOP="Z:${KVX_DESKTOP_FILE}"
    KVX_GENERATED_METAINFO="Z:${KVX_METAINFO_FILE}")
# The POSIX environment calls the tests use, on the C runtime's own.
# (render-screens sets the tests' language the same way.)
foreach (target kvx_tests render-screens)
    target_compile_options (${target} PRIVATE -include "${CMAKE_CURRENT_SOURCE_DIR}/support/native/windows/PosixEnvironmentWindows.h")
endforeach()
add_dependencies (kvx_tests kvx-upd)
kvx_project_warnings (kvx_tests)

# Each test in a process of its own under Wine, as on Linux; the tests are
# listed when ctest runs, so building needs no Wine.
set (KVX_TEST_TIMEOUT 180)
gtest_discover_tests (kvx_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 180
    PROPERTIES TIMEOUT ${KVX_TEST_TIMEOUT})

# Asked by tests/native/windows/app/app-test.sh which window has Windows'
# foreground.
add_executable (kvx-foreground-probe "${CMAKE_CURRENT_SOURCE_DIR}/native/windows/app/ForegroundProbe.cpp")
target_link_libraries (kvx-foreground-probe PRIVATE user32)

# The shipped programs keep ASLR (high-entropy) and NX, read from the files.
add_test (NAME windows_pe_hardening
          COMMAND bash "${PROJECT_SOURCE_DIR}/tests/release/hardening-check.sh"
                  "$<TARGET_FILE:${KVX_APP_NAME}>" "$<TARGET_FILE:kvx-upd>")

# A DLL to plant beside the programs
# (tests/native/windows/app/planted-dll-test.sh).
add_library (kvx-planted-dll SHARED "${CMAKE_CURRENT_SOURCE_DIR}/native/windows/app/PlantedDll.cpp")
set_target_properties (kvx-planted-dll PROPERTIES PREFIX "" OUTPUT_NAME planted)
