#include "companions/endings.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* program_name = "quorvant";

[[noreturn]] void EndWith(const std::string& text, int status) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::exit(status);
}

}  // namespace

void SetProgramName(const char* name) { program_name = name; }

void EndWithError(const std::string& message) {
  EndWith(std::string(program_name) + ": " + message + "\n", FailureStatus);
}

void EndWithUsageError(const std::string& message) {
  EndWith(std::string(program_name) + ": " + message + "\nHilfe: " + program_name + " --help\n",
          UsageStatus);
}

void EndWithOutput(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    EndWithError("die Standardausgabe nimmt nichts an");
  }
  std::exit(0);
}

void WriteWarning(const std::string& message) {
  std::fputs((std::string(program_name) + ": Warnung: " + message + "\n").c_str(), stderr);
}
