# Turns resource files into the constant arrays of Binary.cpp.
#   cmake -DOUTPUT=Binary.cpp -DRESOURCES="name=path|name=path" -P EmbedResources.cmake
# Each resource becomes name_array, name_length (every byte of the file) and
# name_pointer.

set (content "// Generated at build time from the files in source/resources; edit those instead.\n")
string (APPEND content "#include \"resources/Binary.h\"\n\n")

string (REPLACE "|" ";" RESOURCES "${RESOURCES}")

foreach (entry IN LISTS RESOURCES)
    string (REPLACE "=" ";" parts "${entry}")
    list (GET parts 0 name)
    list (GET parts 1 path)

    if (NOT EXISTS "${path}")
        message (FATAL_ERROR "Resource ${name} is missing: ${path}")
    endif()

    file (READ "${path}" hex HEX)
    string (LENGTH "${hex}" hexLength)
    math (EXPR byteCount "${hexLength} / 2")
    string (REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string (REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")

    # Declared extern first: a const definition alone would stay in this file.
    string (APPEND content "extern const unsigned char ${name}_array[];\n")
    string (APPEND content "extern const int32_t ${name}_length;\n")
    string (APPEND content "extern const unsigned char* ${name}_pointer;\n")
    string (APPEND content "const unsigned char ${name}_array[] = {\n    ${bytes}\n};\n")
    string (APPEND content "const int32_t ${name}_length = ${byteCount};\n")
    string (APPEND content "const unsigned char* ${name}_pointer = ${name}_array;\n\n")
endforeach()

file (WRITE "${OUTPUT}.tmp" "${content}")
file (COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file (REMOVE "${OUTPUT}.tmp")
