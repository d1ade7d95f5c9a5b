# Both companions run as a user would run them: argument mistakes, hostile input under a memory
# limit, interruptions at chosen steps. Needs both programs.
if(NOT TARGET quorvant-text OR NOT TARGET quorvant-picture)
  message(STATUS "companion run tests skipped: quorvant-text or quorvant-picture is not built")
  return()
endif()

# Included at the end of the top folder, so every target it uses is there, and every target
# made before it keeps its own options.
# Test builds of both programs without the sanitizers, whose shadow memory no 1 GiB address
# space limit leaves room for, and with the step hook that raises a signal at a chosen point:
# built from the same sources, they simply do not link quorvant_sanitizers.
function(quorvant_sources_of target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(paths)
  foreach(source ${sources})
    if(IS_ABSOLUTE ${source})
      list(APPEND paths ${source})
    else()
      list(APPEND paths ${folder}/${source})
    endif()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

quorvant_sources_of(quorvant_core core_sources)
quorvant_sources_of(quorvant_rules rules_sources)
quorvant_sources_of(quorvant_companions companion_sources)
quorvant_sources_of(quorvant_text_core text_sources)
quorvant_sources_of(quorvant_picture_core picture_sources)
add_library(quorvant_companions_steps STATIC ${core_sources} ${rules_sources}
            ${companion_sources} ${PROJECT_SOURCE_DIR}/companions/steps_hook.cc)
target_include_directories(quorvant_companions_steps PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(quorvant_companions_steps PUBLIC QUORVANT_STEP_HOOK
                           QUORVANT_VERSION="${PROJECT_VERSION}")

find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
set(text_libraries Freetype::Freetype Fontconfig::Fontconfig PkgConfig::HARFBUZZ
    PkgConfig::FRIBIDI)
add_executable(quorvant-text-steps ${text_sources} ${PROJECT_SOURCE_DIR}/text/main.cc)
target_link_libraries(quorvant-text-steps PRIVATE quorvant_companions_steps ${text_libraries})

find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
pkg_check_modules(EXIF REQUIRED IMPORTED_TARGET libexif)
set(picture_libraries PNG::PNG JPEG::JPEG PkgConfig::IMAGEQUANT PkgConfig::EXIF)
# The optional formats as the picture folder found them.
pkg_check_modules(WEBP QUIET IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(HEIF QUIET IMPORTED_TARGET libheif)
foreach(format WEBP HEIF)
  if(${format}_FOUND)
    list(APPEND picture_libraries PkgConfig::${format})
  endif()
endforeach()
add_executable(quorvant-picture-steps ${picture_sources} ${PROJECT_SOURCE_DIR}/picture/main.cc)
target_link_libraries(quorvant-picture-steps PRIVATE quorvant_companions_steps ${picture_libraries})

# The test itself, like every other, with the sanitizers.
find_package(GTest REQUIRED)
include(GoogleTest)
set(folder ${PROJECT_SOURCE_DIR}/companions/tests)
add_executable(quorvant_companion_run_tests ${folder}/safety_test.cc)
target_link_libraries(quorvant_companion_run_tests PRIVATE quorvant_companions
                      quorvant_test_harness JPEG::JPEG GTest::gtest_main)
target_compile_definitions(quorvant_companion_run_tests PRIVATE
  TEXT_PATH="$<TARGET_FILE:quorvant-text>"
  PICTURE_PATH="$<TARGET_FILE:quorvant-picture>"
  TEXT_STEPS_PATH="$<TARGET_FILE:quorvant-text-steps>"
  PICTURE_STEPS_PATH="$<TARGET_FILE:quorvant-picture-steps>"
  TOOL_PATH="$<TARGET_FILE:quorvant>")
add_dependencies(quorvant_companion_run_tests quorvant-text quorvant-picture quorvant-text-steps
                 quorvant-picture-steps quorvant)
gtest_discover_tests(quorvant_companion_run_tests TEST_PREFIX Companions.
                     DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)

# The fuzz target of the whole command path: both programs from their own sources, their endings
# throwing instead of ending the process, so that one process runs command after command. Every
# build replays the committed corpus; with QUORVANT_FUZZ and clang there is a libFuzzer target.
add_library(quorvant_companion_commands STATIC ${core_sources} ${rules_sources}
            ${companion_sources} ${text_sources} ${picture_sources}
            ${PROJECT_SOURCE_DIR}/text/main.cc ${PROJECT_SOURCE_DIR}/picture/main.cc)
target_include_directories(quorvant_companion_commands PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(quorvant_companion_commands PUBLIC QUORVANT_ENDINGS_THROW
                           QUORVANT_NO_MAIN QUORVANT_VERSION="${PROJECT_VERSION}")
target_link_libraries(quorvant_companion_commands PUBLIC ${text_libraries} ${picture_libraries}
                      quorvant_sanitizers)
add_executable(quorvant_companion_fuzz_replay ${PROJECT_SOURCE_DIR}/companions/fuzz/command_fuzz.cc
               ${PROJECT_SOURCE_DIR}/picture/fuzz/replay_corpus.cc)
target_link_libraries(quorvant_companion_fuzz_replay PRIVATE quorvant_companion_commands)
add_test(NAME CompanionCommandFuzzCorpus
         COMMAND quorvant_companion_fuzz_replay ${PROJECT_SOURCE_DIR}/companions/fuzz/corpus)
set_tests_properties(CompanionCommandFuzzCorpus PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
if(QUORVANT_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(quorvant-companion-fuzz ${PROJECT_SOURCE_DIR}/companions/fuzz/command_fuzz.cc)
  target_compile_options(quorvant-companion-fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(quorvant-companion-fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(quorvant-companion-fuzz PRIVATE quorvant_companion_commands)
  target_compile_options(quorvant_companion_commands PRIVATE
                         -fsanitize=fuzzer-no-link,address,undefined)
endif()
