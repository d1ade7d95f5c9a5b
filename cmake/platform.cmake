# The operating system's side of the tool: one file per concern behind the headers of platform/,
# chosen by the target system, and what both systems' files share. The terminal (with, on
# Windows, the name conversion it uses) is listed apart: it goes into quorvant_console_text,
# which the companions link as well.
if(WIN32)
  set(QUORVANT_PLATFORM_SOURCES
    platform/files_windows.cc
    platform/signals_windows.cc
  )
  set(QUORVANT_TERMINAL_SOURCES
    platform/names_windows.cc
    platform/terminal_windows.cc
  )
  set(QUORVANT_PLATFORM_LIBRARIES shell32)  # CommandLineToArgvW
  set(QUORVANT_PLATFORM_TEST_SOURCES platform/raise_break_windows.cc)
  # windows.h without the macros min and max, and without the headers the tool does not use.
  set_source_files_properties(${QUORVANT_PLATFORM_SOURCES} ${QUORVANT_TERMINAL_SOURCES}
                              ${QUORVANT_PLATFORM_TEST_SOURCES}
                              PROPERTIES COMPILE_DEFINITIONS "WIN32_LEAN_AND_MEAN;NOMINMAX")
else()
  set(QUORVANT_PLATFORM_SOURCES
    platform/files_posix.cc
    platform/signals_posix.cc
  )
  set(QUORVANT_TERMINAL_SOURCES platform/terminal_posix.cc)
  set(QUORVANT_PLATFORM_LIBRARIES)
  set(QUORVANT_PLATFORM_TEST_SOURCES platform/raise_break_posix.cc)
endif()
list(APPEND QUORVANT_PLATFORM_SOURCES platform/file_rules.cc)
