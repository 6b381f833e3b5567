# The text tables and images of source/resources, compiled in as constant
# arrays (Binary.cpp) at build time, so that a translator edits a text file.

set (KVX_RESOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/source/resources")

set (KVX_RESOURCES
    english_txt=${KVX_RESOURCE_DIR}/english.txt
    french_txt=${KVX_RESOURCE_DIR}/french.txt
    german_txt=${KVX_RESOURCE_DIR}/german.txt
    spanish_txt=${KVX_RESOURCE_DIR}/spanish.txt
    italian_txt=${KVX_RESOURCE_DIR}/italian.txt
    dutch_txt=${KVX_RESOURCE_DIR}/dutch.txt
    russian_txt=${KVX_RESOURCE_DIR}/russian.txt
    portuguese_txt=${KVX_RESOURCE_DIR}/portuguese.txt
    simplified_chinese_txt=${KVX_RESOURCE_DIR}/simplified_chinese.txt
    traditional_chinese_txt=${KVX_RESOURCE_DIR}/traditional_chinese.txt
    korean_txt=${KVX_RESOURCE_DIR}/korean.txt
    japanese_txt=${KVX_RESOURCE_DIR}/japanese.txt
    language_txt=${KVX_RESOURCE_DIR}/language.txt
    warning_png=${KVX_RESOURCE_DIR}/warning.png)

set (KVX_RESOURCE_FILES "")
foreach (entry IN LISTS KVX_RESOURCES)
    string (REGEX REPLACE "^[^=]*=" "" path "${entry}")
    list (APPEND KVX_RESOURCE_FILES "${path}")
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
