// How a companion program leaves: one line "PROGRAM: message" on standard error, then status 1
// for a failure or 2 for a command line that could not be understood (with a pointer to --help).
#pragma once

#include <string>

// Exit status of a run that found a problem with its input, its font or its files.
inline constexpr int FailureStatus = 1;

// Exit status of a command line that could not be understood.
inline constexpr int UsageStatus = 2;

// The name every message starts with; set once, first thing in main.
void SetProgramName(const char* name);

// Writes "PROGRAM: <message>" on standard error and exits with FailureStatus.
[[noreturn]] void EndWithError(const std::string& message);

// The same, then "Hilfe: PROGRAM --help", and UsageStatus.
[[noreturn]] void EndWithUsageError(const std::string& message);

// Writes `text` on standard output and exits 0 once standard output has taken all of it; output
// that did not arrive is a failure.
[[noreturn]] void EndWithOutput(const std::string& text);

// "PROGRAM: Warnung: <message>" on standard error; the run goes on.
void WriteWarning(const std::string& message);
