# What the Windows toolchain files share: Debian's MinGW-w64 for SBZ_MINGW_TRIPLE with the posix thread
# model (GoogleTest needs std::mutex), its own tree searched for libraries and headers, everything linked
# statically so that neither the binaries nor the tests need MinGW's runtime DLLs, and the tests run
# under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${SBZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SBZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SBZ_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SBZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
