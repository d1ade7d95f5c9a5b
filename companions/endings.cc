#include "companions/endings.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "companions/files.h"
#include "companions/steps.h"
#include "console/encoding.h"
#include "platform/terminal.h"

namespace {

// Around a name the user gave: bytes no German text and hardly any file name holds.
constexpr char NameStart = '\x1E';
constexpr char NameEnd = '\x1F';

ProgramVoice& Voice() {
  static ProgramVoice voice;
  return voice;
}

bool utf8_output = true;
bool standard_output_closed = false;

// Whether standard output took all that was written to it.
bool FlushedStandardOutput() {
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && !standard_output_closed;
}

[[noreturn]] void Leave(int status) {
  if (companion_step_hooks != nullptr && companion_step_hooks->leave != nullptr) {
    std::fflush(stdout);
    companion_step_hooks->leave(status);  // the fuzz target's, which throws
  }
  std::exit(status);
}

[[noreturn]] void EndWith(const std::string& text, int status) {
  std::fflush(stdout);
  std::fputs(EncodeMessage(text).c_str(), stderr);
  Leave(status);
}

}  // namespace

// Memory ran out: nothing may be allocated now, not even for the message. Threads that run out
// at once (the colour reduction works on several) leave the message and the exit to the first;
// the others wait for the process to end with it.
void EndForWantOfMemory() {
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set()) {
    for (;;) pause();
  }
  RemovePendingTemporary();
  const char* name = Voice().name;
  static constexpr char Text[] = ": Fehler: zu wenig Arbeitsspeicher\n";  // ASCII in any encoding
  for (const char* part : {name, Text}) {
    ssize_t ignored = write(STDERR_FILENO, part, std::strlen(part));
    (void)ignored;  // nothing more can be done about a lost message
  }
  _exit(FailureStatus);
}

namespace {

// A standard stream that is closed gets /dev/null, so that no file the program opens takes its
// number and receives a message or a report; a closed standard output is remembered.
void GuardStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    if (stream == STDOUT_FILENO) standard_output_closed = true;
    const int stand_in = open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    if (stand_in >= 0 && stand_in != stream) {
      dup2(stand_in, stream);
      close(stand_in);
    }
  }
}

}  // namespace

void StartProgram(ProgramVoice voice) {
  GuardStandardStreams();
  Voice() = std::move(voice);
  utf8_output = IsLocaleUtf8();
  std::set_new_handler(EndForWantOfMemory);
  signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit a write then fails with EFBIG, which the writer reports and after which
  // it removes its temporary file; the signal would end the program and leave that file behind.
  signal(SIGXFSZ, SIG_IGN);
}

std::string Quoted(const std::string& text) {
  // Appended piece by piece: GCC 12 at -O3 takes the one expression for an overlapping copy.
  std::string quoted = "\"";
  quoted += Named(text);
  quoted += '"';
  return quoted;
}

std::string EscapeUnprintable(const std::string& text) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += Digits[byte >> 4];
    out += Digits[byte & 0xF];
  };
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    char32_t point = length <= 1 ? lead : lead & (0x7F >> length);
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    static constexpr char32_t Shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && point >= Shortest[length] && point <= 0x10FFFF &&
            !(point >= 0xD800 && point <= 0xDFFF);
    if (!valid) {  // one byte at a time, so that what follows a broken sequence still shows
      escape(lead);
      ++i;
    } else if (point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0)) {
      for (size_t k = 0; k < length; ++k) escape(static_cast<unsigned char>(text[i + k]));
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

// Escaped here, so that the marks around it cannot be part of it.
std::string Named(const std::string& text) { return NameStart + EscapeUnprintable(text) + NameEnd; }

std::string EncodeMessage(const std::string& message) {
  std::string out;
  size_t at = 0;
  while (at < message.size()) {
    const size_t start = message.find(NameStart, at);
    const size_t own_end = start == std::string::npos ? message.size() : start;
    const std::string_view own = std::string_view(message).substr(at, own_end - at);
    if (utf8_output) {
      out += own;
    } else {
      out += Utf8ToCp437(own);
    }
    if (start == std::string::npos) break;
    const size_t end = message.find(NameEnd, start + 1);
    const size_t name_end = end == std::string::npos ? message.size() : end;
    out.append(message, start + 1, name_end - start - 1);
    at = name_end == message.size() ? name_end : name_end + 1;
  }
  return out;
}

void EndWithError(const std::string& message) {
  EndWith(std::string(Voice().name) + ": Fehler: " + message + "\n", FailureStatus);
}

void EndWithUsageError(const std::string& message) {
  EndWith(std::string(Voice().name) + ": " + message + "\n" + Voice().usage_hint, UsageStatus);
}

void EndWithOutput(const std::string& text) {
  std::fputs(EncodeMessage(text).c_str(), stdout);
  if (!FlushedStandardOutput()) {
    EndWithError("die Standardausgabe nimmt nichts an");
  }
  Leave(0);
}

void EndWithReport(const std::string& text, const std::string& output) {
  std::fputs(EncodeMessage(text).c_str(), stdout);
  if (!FlushedStandardOutput()) {
    WriteWarning("die Standardausgabe nimmt den Bericht nicht an; " + Quoted(output) +
                 " ist geschrieben");
  }
  Leave(0);
}

void WriteWarning(const std::string& message) {
  std::fputs(EncodeMessage(std::string(Voice().name) + ": Warnung: " + message + "\n").c_str(),
             stderr);
}
