#include "companions/endings.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

ProgramVoice& Voice() {
  static ProgramVoice voice;
  return voice;
}

[[noreturn]] void EndWith(const std::string& text, int status) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::exit(status);
}

}  // namespace

void SetProgramVoice(ProgramVoice voice) { Voice() = std::move(voice); }

void EndWithError(const std::string& message) {
  EndWith(std::string(Voice().name) + ": " + Voice().failure_lead + message + "\n",
          FailureStatus);
}

void EndWithUsageError(const std::string& message) {
  EndWith(std::string(Voice().name) + ": " + message + "\n" + Voice().usage_hint, UsageStatus);
}

void EndWithOutput(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    EndWithError("die Standardausgabe nimmt nichts an");
  }
  std::exit(0);
}

void WriteWarning(const std::string& message) {
  std::fputs((std::string(Voice().name) + ": Warnung: " + message + "\n").c_str(), stderr);
}
