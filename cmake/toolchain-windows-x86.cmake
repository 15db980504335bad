# Windows i686 with Debian's MinGW-w64, for the module's DLL and the tests (cmake/WindowsMinGW.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(SBZ_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsMinGW.cmake)
