# Windows x86-64 with Debian's MinGW-w64, for the VST 3 plug-ins (hosts on Windows are 64-bit); built as
# the i686 build is (cmake/WindowsMinGW.cmake). Tests run under wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(SBZ_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsMinGW.cmake)
