# What both mingw-w64 toolchain files share: Debian's posix-threads compilers
# (the win32 variant lacks std::mutex, which GoogleTest needs) for the target
# triple TORLEK_MINGW_TARGET, its own libraries and headers only, and Wine to
# run the tests.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TORLEK_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORLEK_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${TORLEK_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TORLEK_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests run the Windows binaries under Wine (32-bit ones need wine32),
# through a script that keeps Wine's background processes off ctest's pipes.
find_program(TORLEK_WINE wine)
if(TORLEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_test_program.sh)
endif()
