# The text tables and images of source/resources, compiled in as constant
# arrays (Binary.cpp) at build time, so that a translator edits a text file.

set (KVX_RESOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/source/resources")

# Every text table and image of the folder, each named after its file
# ("french.txt" becomes french_txt): a new language's table needs no entry here.
file (GLOB KVX_RESOURCE_FILES CONFIGURE_DEPENDS "${KVX_RESOURCE_DIR}/*.txt" "${KVX_RESOURCE_DIR}/*.png")
list (SORT KVX_RESOURCE_FILES)

set (KVX_RESOURCES "")
foreach (path IN LISTS KVX_RESOURCE_FILES)
    get_filename_component (file_name "${path}" NAME)
    string (REPLACE "." "_" name "${file_name}")
    list (APPEND KVX_RESOURCES "${name}=${path}")
endforeach()

string (REPLACE ";" "|" KVX_RESOURCES_ARG "${KVX_RESOURCES}")
set (KVX_BINARY_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/Binary.cpp")

add_custom_command (
    OUTPUT "${KVX_BINARY_CPP}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${KVX_BINARY_CPP}" "-DRESOURCES=${KVX_RESOURCES_ARG}"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    DEPENDS ${KVX_RESOURCE_FILES} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    COMMENT "Embedding text tables and images"
    VERBATIM)

add_library (kvx_resources OBJECT "${KVX_BINARY_CPP}")
target_include_directories (kvx_resources PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source")
