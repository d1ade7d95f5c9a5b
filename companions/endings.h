// How a companion program leaves: one line "PROGRAM: message" on standard error, then status 1
// for a failure or 2 for a command line that could not be understood (with the program's pointer
// to its help).
#pragma once

#include <string>

// Exit status of a run that found a problem with its input, its font or its files.
inline constexpr int FailureStatus = 1;

// Exit status of a command line that could not be understood.
inline constexpr int UsageStatus = 2;

// How one program words its endings; set once, first thing in main.
struct ProgramVoice {
  const char* name = "quorvant";
  const char* failure_lead = "";  // between "PROGRAM: " and the message of a failure
  std::string usage_hint;         // the line after a usage mistake, with its line end
};
void SetProgramVoice(ProgramVoice voice);

// Writes "PROGRAM: <lead><message>" on standard error and exits with FailureStatus.
[[noreturn]] void EndWithError(const std::string& message);

// Writes "PROGRAM: <message>", then the usage hint, and exits with UsageStatus.
[[noreturn]] void EndWithUsageError(const std::string& message);

// Writes `text` on standard output and exits 0 once standard output has taken all of it; output
// that did not arrive is a failure.
[[noreturn]] void EndWithOutput(const std::string& text);

// "PROGRAM: Warnung: <message>" on standard error; the run goes on.
void WriteWarning(const std::string& message);
