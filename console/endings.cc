#include "console/endings.h"

#include <cstdio>
#include <cstdlib>

#include "console/encoding.h"
#include "console/failures.h"
#include "console/report.h"
#include "platform/failure_numbers.h"
#include "platform/terminal.h"

namespace {

FileEnding file_write_back = nullptr;
FileEnding file_close_all = nullptr;
bool write_back_begun = false;
bool ending_begun = false;
int pending_status = ExitNormal;

enum class EndingKind { Normal, Failure, Stop, Break };

// A report line built without the heap, so that the ending that lack of memory takes can write
// it too.
struct ReportLine {
  char bytes[256];
  size_t used = 0;
};

void Append(ReportLine& line, std::string_view text) {
  for (char c : text) {
    if (line.used < sizeof line.bytes) line.bytes[line.used++] = c;
  }
}

void AppendOwnText(ReportLine& line, std::string_view cp437) {
  line.used += EncodeOwnTextInto(cp437, line.bytes + line.used, sizeof line.bytes - line.used);
}

void AppendFourHexDigits(ReportLine& line, uint32_t value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  char text[4];
  for (int i = 3; i >= 0; --i) {
    text[i] = Digits[value & 0xF];
    value >>= 4;
  }
  Append(line, std::string_view(text, 4));
}

// " in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse SSSS:LLLL"
void AppendLocation(ReportLine& line, std::source_location where) {
  Append(line, " in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse ");
  AppendFourHexDigits(line, SubsystemOf(where.file_name()));
  Append(line, ":");
  AppendFourHexDigits(line, where.line() & 0xFFFF);
}

void WriteLine(const ReportLine& line) {
  WriteReportBytes(std::string_view(line.bytes, line.used));
}

// Records that the run ends with `status`. The ending runs once: a failure raised while it
// closes the files exits at once with the first ending's status, so no second report follows.
// The write-back comes first and runs once: a refusal in it ends the run through
// EndWithFailure, which begins the ending in its place.
void BeginEnding(int status) {
  if (ending_begun) std::exit(pending_status);
  if (!write_back_begun && file_write_back != nullptr) {
    write_back_begun = true;
    file_write_back();
  }
  ending_begun = true;
  pending_status = status;
}

// Closes the files, prompts where it belongs and ends the process.
[[noreturn]] void CloseDown(EndingKind kind, int status) {
  if (file_close_all != nullptr) file_close_all();
  if (kind != EndingKind::Normal && !IsInputRedirected() && !IsOutputRedirected()) {
    WriteReportBytes(LineEnd);
    ReportLine prompt;
    AppendOwnText(prompt,
                  "Beliebige Taste zum Fortsetzen dr\x81"
                  "cken");
    WriteLine(prompt);
    WaitForKeyPress();
    WriteReportBytes(LineEnd);
  }
  if (HasStandardOutputFailed() && kind == EndingKind::Normal) {
    std::fputs("quorvant: Standardausgabe nicht schreibbar\n", stderr);
    status = FailureDeviceIo;
  }
  std::exit(status);
}

}  // namespace

void InstallFileEndings(FileEnding write_back, FileEnding close_all) {
  file_write_back = write_back;
  file_close_all = close_all;
}

uint16_t SubsystemOf(std::string_view file_name) {
  static constexpr std::string_view Folders[] = {"driver", "bitmap",  "stamp",
                                                 "output", "console", "platform"};
  const size_t slash = file_name.find_last_of('/');
  if (slash == std::string_view::npos) return 0;
  std::string_view directory = file_name.substr(0, slash);
  directory = directory.substr(directory.find_last_of('/') + 1);
  for (uint16_t i = 0; i < std::size(Folders); ++i) {
    if (directory == Folders[i]) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

void EndWithFailure(uint8_t number, std::source_location where) {
  BeginEnding(number);
  WriteReportBytes(LineEnd);
  ReportLine line;
  AppendOwnText(line, FailureText(number));
  AppendLocation(line, where);
  Append(line, LineEnd);
  WriteLine(line);
  CloseDown(EndingKind::Failure, number);
}

void PutStopLines(std::string_view message) {
  PutText(message);
  EndLine();
  PutText("STOP!");
  EndLine();
}

void StopRun(std::source_location where) {
  BeginEnding(ExitStop);
  WriteReportBytes(LineEnd);
  WriteReportBytes(LineEnd);
  ReportLine line;
  Append(line, "STOP");
  AppendLocation(line, where);
  Append(line, LineEnd);
  WriteLine(line);
  CloseDown(EndingKind::Stop, ExitStop);
}

void StopWithMessage(std::string_view message, std::source_location where) {
  PutStopLines(message);
  StopRun(where);
}

void EndWithBreak() {
  BeginEnding(ExitBreak);
  DiscardTypedAhead();
  WriteReportBytes("*Unterbrochen*");
  CloseDown(EndingKind::Break, ExitBreak);
}

void EndNormally(int status) {
  BeginEnding(status);
  CloseDown(EndingKind::Normal, status);
}
