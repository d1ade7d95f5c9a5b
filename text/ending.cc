/*
 * Ends a run through one shared helper, which writes the prefixed message to standard error and
 * exits.
 */
#include "text/ending.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void EndWith(const std::string& text, int status) {
  // Pending output goes out first, ahead of the message.
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::exit(status);
}

}  // namespace

void EndWithError(const std::string& message) {
  EndWith("quorvant-text: " + message + "\n", FailureStatus);
}

void EndWithUsageError(const std::string& message) {
  EndWith("quorvant-text: " + message + "\nHilfe: quorvant-text --help\n", UsageStatus);
}
