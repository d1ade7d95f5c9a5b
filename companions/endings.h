// How a companion program and quorvant-card speak and leave: one line on standard error,
// "PROGRAM: Fehler: message" and status 1 for a failure, "PROGRAM: message" with the program's
// pointer to its help and status 2 for a command line that could not be understood,
// "PROGRAM: Warnung: message" for a warning, after which the run goes on. Its own words are German,
// written as the tool writes its reports: UTF-8 under a UTF-8 locale, code page 437 otherwise;
// names the user gave go out as they came, except that a control character or a byte that is no
// valid UTF-8 is shown as \xHH, so that no name can steer the terminal.
#pragma once

#include <string>

// Exit status of a run that found a problem with its input, its font or its files.
inline constexpr int FailureStatus = 1;

// Exit status of a command line that could not be understood.
inline constexpr int UsageStatus = 2;

// What the fuzz target's hook (companions/steps.h) throws instead of ending the process, so that
// it runs whole commands one after the other in one process.
struct CompanionEnd {
  int status = 0;
};

// How one program words its endings.
struct ProgramVoice {
  const char* name = "quorvant";
  std::string usage_hint;  // the line after a usage mistake, with its line end
};

// First thing in main: the voice, the output encoding from the locale, a clear failure when
// memory runs out, and a closed standard output or a file-size limit that is an error to see
// rather than a signal.
void StartProgram(ProgramVoice voice);

// "PROGRAM: Fehler: zu wenig Arbeitsspeicher" and FailureStatus, without allocating anything;
// for a library whose own allocations must not fail unseen.
[[noreturn]] void EndForWantOfMemory();

// `text` with every control character (C0, DEL, C1) and every byte that is no valid UTF-8 written
// as \xHH, all else as it came. Applying it twice changes nothing more.
std::string EscapeUnprintable(const std::string& text);

// `text` marked as the user's, in quotes: it is never re-encoded, only escaped.
std::string Quoted(const std::string& text);
// The same without the quotes.
std::string Named(const std::string& text);

// Writes "PROGRAM: Fehler: <message>" on standard error and exits with FailureStatus.
[[noreturn]] void EndWithError(const std::string& message);

// Writes "PROGRAM: <message>", then the usage hint, and exits with UsageStatus.
[[noreturn]] void EndWithUsageError(const std::string& message);

// Writes `text` on standard output and exits 0 once standard output has taken all of it; output
// that did not arrive is a failure.
[[noreturn]] void EndWithOutput(const std::string& text);

// The report of a run that has written `output`: exit 0 even when standard output does not take
// the report, which is then said on standard error, since the file is there all the same.
[[noreturn]] void EndWithReport(const std::string& text, const std::string& output);

// "PROGRAM: Warnung: <message>" on standard error; the run goes on.
void WriteWarning(const std::string& message);

// A message in the output encoding, with the marks around the user's names taken out.
std::string EncodeMessage(const std::string& message);
