# The generator of the bundled example bitmaps and of their PNG renderings (see examples/refresh).
# Included from the top-level CMakeLists.txt; never installed. It renders with libpng; without
# it the generator and its checks are left out, and the tool builds and tests as before.
find_package(PNG QUIET)
if(NOT PNG_FOUND)
  message(WARNING "the example generator is not built and its checks are skipped: libpng "
                  "(libpng-dev) not found. Run scripts/install-dependencies to install it.")
  return()
endif()
add_executable(quorvant-make-examples ${CMAKE_CURRENT_LIST_DIR}/make_examples.cc)
target_link_libraries(quorvant-make-examples PRIVATE PNG::PNG quorvant_sanitizers)

if(BUILD_TESTING)
  # The copies kept in examples/ are exactly what the generator makes today.
  add_test(NAME examples.GeneratorMakesTheCommittedCopies
           COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:quorvant-make-examples>
                   -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}
                   -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/examples-generated
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_generated.cmake)
  set_tests_properties(examples.GeneratorMakesTheCommittedCopies PROPERTIES TIMEOUT 60)

  find_package(GTest REQUIRED)
  find_package(ZLIB REQUIRED)  # an independent inflate to read the renderings back
  include(GoogleTest)
  add_executable(quorvant_examples_tests ${CMAKE_CURRENT_LIST_DIR}/examples_test.cc)
  target_link_libraries(quorvant_examples_tests
                        PRIVATE quorvant_test_support GTest::gtest_main ZLIB::ZLIB)
  target_compile_definitions(quorvant_examples_tests PRIVATE
                             EXAMPLES_DIR="${CMAKE_CURRENT_LIST_DIR}"
                             GENERATOR_PATH="$<TARGET_FILE:quorvant-make-examples>"
                             DOCS_DIR="${CMAKE_CURRENT_LIST_DIR}/../docs")
  add_dependencies(quorvant_examples_tests quorvant quorvant-make-examples)
  gtest_discover_tests(quorvant_examples_tests TEST_PREFIX "examples." DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 60)
endif()
