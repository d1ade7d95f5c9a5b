# The tests of quorvant.exe, cross-built and run under the toolchain's emulator (Wine): the unit
# tables that need no POSIX call, the end-to-end suite of tests/e2e against quorvant.exe, and
# the cases that only Windows has. Which suites are left out, and why, is in tests/README.md.
add_subdirectory(googletest)
include(GoogleTest)

# The emulator's prefix is made once, before any test program starts Wine in parallel.
if(QUORVANT_WINE_PREFIX)
  add_custom_command(OUTPUT ${QUORVANT_WINE_PREFIX}/system.reg
                     COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                     COMMENT "Making the Wine prefix for the Windows tests")
  add_custom_target(quorvant_wine_prefix DEPENDS ${QUORVANT_WINE_PREFIX}/system.reg)
endif()

# Statically linked like the tool, so that Wine needs no MinGW runtime beside the programs.
function(quorvant_windows_test target prefix)
  target_link_options(${target} PRIVATE -static)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
  if(TARGET quorvant_wine_prefix)
    add_dependencies(${target} quorvant_wine_prefix)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}" DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 LABELS windows)
endfunction()

add_executable(quorvant_windows_unit_tests
  ${PROJECT_SOURCE_DIR}/console/report_test.cc
  ${PROJECT_SOURCE_DIR}/stamp/rules_test.cc
  ${PROJECT_SOURCE_DIR}/platform/files_windows_test.cc
)
target_link_libraries(quorvant_windows_unit_tests PRIVATE quorvant_core gtest_main)
quorvant_windows_test(quorvant_windows_unit_tests "windows.")

set(support ${PROJECT_SOURCE_DIR}/tests/support)
add_library(quorvant_windows_test_support STATIC ${support}/tool_run.cc
                                                 ${support}/process_windows.cc)
target_include_directories(quorvant_windows_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(quorvant_windows_test_support PRIVATE
                           WIN32_LEAN_AND_MEAN NOMINMAX TOOL_PATH="$<TARGET_FILE:quorvant>")
add_dependencies(quorvant_windows_test_support quorvant)

set(e2e ${PROJECT_SOURCE_DIR}/tests/e2e)
add_executable(quorvant_windows_e2e_tests
  ${e2e}/expect.cc
  ${e2e}/run_test.cc
  ${e2e}/placement_test.cc
  ${e2e}/stamp_test.cc
  windows_run_test.cc
)
target_link_libraries(quorvant_windows_e2e_tests PRIVATE quorvant_windows_test_support gtest_main)
quorvant_windows_test(quorvant_windows_e2e_tests "windows.e2e.")
