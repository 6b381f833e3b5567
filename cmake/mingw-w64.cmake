# Cross-compiles the Windows programs with Debian's MinGW-w64 (the posix
# thread model, which std::thread and std::mutex need).
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (KVX_MINGW_TRIPLE x86_64-w64-mingw32)
set (CMAKE_C_COMPILER ${KVX_MINGW_TRIPLE}-gcc-posix)
set (CMAKE_CXX_COMPILER ${KVX_MINGW_TRIPLE}-g++-posix)
set (CMAKE_RC_COMPILER ${KVX_MINGW_TRIPLE}-windres)

set (CMAKE_FIND_ROOT_PATH /usr/${KVX_MINGW_TRIPLE})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only system DLLs at run time: the compiler's own libraries are linked in.
set (CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
