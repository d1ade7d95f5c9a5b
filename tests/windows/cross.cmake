# The tests of the Windows build (included by cmake/windows.cmake). Two kinds, one CTest
# configuration: the unit tables that need no POSIX call, cross-built and run under the
# toolchain's emulator; and the end-to-end suites, built natively in native/ and run against
# quorvant.exe through that same emulator. Left out: the pseudo-terminal suite, the fault
# shim's and the mounts' (POSIX alone has them), and the file layer's death tests (fork).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows tests need wine64 (see scripts/install-dependencies)")
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows/googletest
                 ${PROJECT_BINARY_DIR}/tests/windows/googletest)
include(GoogleTest)

# The emulator's prefix is made once, before any test starts Wine, and kept by the build.
add_custom_command(OUTPUT ${QUORVANT_WINE_PREFIX}/system.reg
                   COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                   COMMENT "Making the Wine prefix for the Windows tests" VERBATIM)
add_custom_target(quorvant_wine_prefix ALL DEPENDS ${QUORVANT_WINE_PREFIX}/system.reg)

add_executable(quorvant_windows_unit_tests
  ${PROJECT_SOURCE_DIR}/console/report_test.cc
  ${PROJECT_SOURCE_DIR}/stamp/rules_test.cc
  ${PROJECT_SOURCE_DIR}/bitmap/ink_test.cc
  ${PROJECT_SOURCE_DIR}/platform/files_windows_test.cc
)
target_link_libraries(quorvant_windows_unit_tests PRIVATE quorvant_core gtest_main)
quorvant_allow_gcc12_string_warning(quorvant_windows_unit_tests restrict)
add_dependencies(quorvant_windows_unit_tests quorvant_wine_prefix)
gtest_discover_tests(quorvant_windows_unit_tests TEST_PREFIX "windows." DISCOVERY_TIMEOUT 120)

# A Windows program for the table of Windows cases: starts the tool while it holds a file open
# without sharing, or with a console of a chosen code page.
add_executable(quorvant-starter ${PROJECT_SOURCE_DIR}/tests/windows/starter.cc)
target_link_options(quorvant-starter PRIVATE -municode)  # wmain

# The native half: the project's own test programs, configured with this build's tools and
# emulator. Rebuilt with every build, so that it follows the sources as the rest does.
include(ExternalProject)
set(native ${PROJECT_BINARY_DIR}/native)
find_program(QUORVANT_NATIVE_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
ExternalProject_Add(quorvant_native_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${native}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  LIST_SEPARATOR ^^
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QUORVANT_NATIVE_CXX}
             -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DQUORVANT_WERROR=${QUORVANT_WERROR}
             -DQUORVANT_TOOL_UNDER_TEST=$<TARGET_FILE:quorvant>
             "-DQUORVANT_TOOL_LAUNCHER=${QUORVANT_WINE_LAUNCHER}"
             -DQUORVANT_WINDOWS_STARTER=$<TARGET_FILE:quorvant-starter>
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS quorvant quorvant-steps quorvant-starter quorvant_wine_prefix)
# ctest here runs the native half's tests too.
file(WRITE ${PROJECT_BINARY_DIR}/native_tests.cmake "subdirs(\"${native}\")\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${PROJECT_BINARY_DIR}/native_tests.cmake)
