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

std::string FourHexDigits(uint32_t value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<size_t>(i)] = Digits[value & 0xF];
    value >>= 4;
  }
  return text;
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
    WriteReportBytes(
        EncodeOwnText("Beliebige Taste zum Fortsetzen dr\x81"
                      "cken"));
    WaitForKeyPress();
    WriteReportBytes(LineEnd);
  }
  if (HasStandardOutputFailed() && status == ExitNormal) {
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

std::string FormatLocation(std::source_location where) {
  return std::string(" in ") + "Zeile " + "Keine Zeilennummer in " + "Modul " + "QUORVANT" +
         " an Adresse " + FourHexDigits(SubsystemOf(where.file_name())) + ":" +
         FourHexDigits(where.line() & 0xFFFF);
}

void EndWithFailure(uint8_t number, std::source_location where) {
  BeginEnding(number);
  WriteReportBytes(LineEnd);
  WriteReportBytes(EncodeOwnText(FailureText(number)) + FormatLocation(where) +
                   std::string(LineEnd));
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
  WriteReportBytes("STOP" + FormatLocation(where) + std::string(LineEnd));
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

void EndNormally() {
  BeginEnding(ExitNormal);
  CloseDown(EndingKind::Normal, ExitNormal);
}
