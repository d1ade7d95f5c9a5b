# The Windows build, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake): quorvant.exe linked
# statically, so that the one file runs where nothing else is installed; its tests, run under
# the toolchain's emulator; and the release zip. Included from the top-level CMakeLists.txt.
# The companions stay on Linux: their libraries have no MinGW builds in the distribution.
if(QUORVANT_SANITIZE)
  message(FATAL_ERROR "MinGW-w64 has no AddressSanitizer; configure the Windows build without it")
endif()

if(BUILD_TESTING)
  include(${PROJECT_SOURCE_DIR}/tests/windows/cross.cmake)
endif()

# The release zip: quorvant.exe, the README and the manual page as text, all at its top.
install(TARGETS quorvant RUNTIME DESTINATION .)
find_program(QUORVANT_GROFF groff)
if(NOT QUORVANT_GROFF)
  message(FATAL_ERROR "groff renders the manual page for the zip (groff-base)")
endif()
set(manual ${PROJECT_BINARY_DIR}/quorvant.txt)
# German page, UTF-8 text without the terminal's bold and underline, lines ending in CR LF.
add_custom_command(OUTPUT ${manual}
  COMMAND ${CMAKE_COMMAND} -DGROFF=${QUORVANT_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/quorvant.1
          -DOUT=${manual} -P ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/man/quorvant.1 ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
  COMMENT "Rendering the manual page as text")
add_custom_target(quorvant_manual_text ALL DEPENDS ${manual})
set(readme ${PROJECT_BINARY_DIR}/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/README.md ${readme} @ONLY NEWLINE_STYLE CRLF)
install(FILES ${readme} ${manual} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME quorvant-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
