# Cross-compiling TORLEK for 32-bit Windows, the build users are given, with
# Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TORLEK_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake)
