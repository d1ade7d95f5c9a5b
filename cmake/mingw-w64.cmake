# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64.cmake
# Test programs run under Wine (wine64), each build directory with a Wine prefix of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVANT_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: std::thread and friends, which GoogleTest uses, need it.
set(CMAKE_C_COMPILER ${QUORVANT_MINGW_PREFIX}-gcc-posix)  # GoogleTest asks for C too
set(CMAKE_CXX_COMPILER ${QUORVANT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVANT_MINGW_PREFIX}-windres)
# Every program linked statically: the one file runs where no MinGW runtime is installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUORVANT_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(QUORVANT_WINESERVER wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUORVANT_WINE64 AND QUORVANT_WINESERVER)
  set(QUORVANT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine-launch ${QUORVANT_WINE_PREFIX}
      ${QUORVANT_WINE64} ${QUORVANT_WINESERVER})
  # The same words for a native program's command line, ^^-separated.
  string(REPLACE ";" "^^" QUORVANT_WINE_LAUNCHER "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
