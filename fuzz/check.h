// What a fuzz target does when the code under test breaks a rule: says which, then aborts, so
// that libFuzzer keeps the input and a corpus replay fails on it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void FailFuzzCheck(const char* what, const std::string& detail) {
  // In the sanitizers' form, so that libFuzzer's fork mode, which shows only such lines of a
  // job's log, says which check failed.
  std::fprintf(stderr, "==%d== ERROR: fuzz check failed: %s\n%s\n", static_cast<int>(getpid()),
               what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void RequireThat(bool holds, const char* what, const std::string& detail = "") {
  if (!holds) FailFuzzCheck(what, detail);
}

// Printable form of a byte string for the failure detail: C escapes for everything else.
inline std::string ShowBytes(const std::string& bytes) {
  std::string shown = "\"";
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown + "\"";
}

// fork, retried while the machine is short of processes or memory: that is no finding.
inline pid_t ForkChild() {
  for (int attempt = 0;; ++attempt) {
    const pid_t child = fork();
    if (child >= 0 || (errno != EAGAIN && errno != ENOMEM) || attempt == 50) return child;
    usleep(100000);
  }
}
