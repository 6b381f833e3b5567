# The JUCE modules, compiled once into a static library that the project's
# own library builds on. Consumers get the modules' include paths and
# definitions through the interface properties below.

add_library (kvx_juce STATIC)

target_link_libraries (kvx_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        # Debian's JUCE decodes PNG and JPEG with the system libraries
        # (on Windows see KvxWindows.cmake).
        ${KVX_JUCE_PLATFORM_LIBRARIES}
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags)

target_compile_definitions (kvx_juce
    PUBLIC
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_APPLICATION_NAME_STRING="${KVX_APP_NAME}"
        JUCE_APPLICATION_VERSION_STRING="${KVX_APP_VERSION}")

set_target_properties (kvx_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_include_directories (kvx_juce INTERFACE
    $<TARGET_PROPERTY:kvx_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions (kvx_juce INTERFACE
    $<TARGET_PROPERTY:kvx_juce,COMPILE_DEFINITIONS>)

# Warnings for the project's own code only; JUCE's sources keep theirs.
function (kvx_project_warnings target)
    target_compile_options (${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
                                              -Wno-missing-field-initializers)
endfunction()

# Each test source parses the framework's GUI headers and GoogleTest, most of
# its compile time: compiled eight to a unit, the tests build in a third of the
# time in each of the builds tools/test.sh makes. A test's helpers stay in its
# own anonymous namespace; a name two files share there fails to compile.
function (kvx_batch_test_sources target)
    set_target_properties (${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # GCC warns of every test fixture in an anonymous namespace of an
    # included file, which each file of a batch is to it.
    target_compile_options (${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Debug builds of the framework print its version on standard error at
# start-up; the command-line tools' output must be theirs alone.
set_source_files_properties ("${JUCE_MODULES_DIR}/juce_core/juce_core.cpp"
    PROPERTIES COMPILE_DEFINITIONS JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
