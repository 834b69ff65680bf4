# Cross-compiling TORLEK for 32-bit Windows, the build users are given, with
# Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TORLEK_MINGW_TARGET i686-w64-mingw32)
# SSE2 arithmetic, as 32-bit Windows compilers give by default: the
# compiler's own default is x87, whose extended intermediates make the
# 32-bit answers differ from the 64-bit ones, and which is slower. Windows
# keeps a 32-bit stack 4-byte aligned only, so the compiler is told so and
# aligns the frames that hold SSE2 values itself.
set(TORLEK_I686_ARITHMETIC "-msse2 -mfpmath=sse -mpreferred-stack-boundary=2")
set(CMAKE_C_FLAGS_INIT "${TORLEK_I686_ARITHMETIC}")
set(CMAKE_CXX_FLAGS_INIT "${TORLEK_I686_ARITHMETIC}")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake)
