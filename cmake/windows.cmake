# The Windows build, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake): quorvant.exe linked
# statically, so that the one file runs where nothing else is installed; its tests, run under
# the toolchain's emulator; and the release zip. Included from the top-level CMakeLists.txt.
target_link_options(quorvant PRIVATE -static)
# windows.h without the macros min and max, and without the headers the tool does not use.
target_compile_definitions(quorvant_core PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)

if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${PROJECT_BINARY_DIR}/tests/windows)
endif()
