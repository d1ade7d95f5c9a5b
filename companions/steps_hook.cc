// Built only into the test variants of the companions: QUORVANT_TEST_SIGNAL_AT=point:signal
// raises that signal when the run reaches that point.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "companions/steps.h"

void CompanionStep(const char* point) {
  const char* wanted = std::getenv("QUORVANT_TEST_SIGNAL_AT");
  if (wanted == nullptr) return;
  const char* colon = std::strchr(wanted, ':');
  if (colon == nullptr) return;
  const size_t length = static_cast<size_t>(colon - wanted);
  if (std::strlen(point) != length || std::strncmp(wanted, point, length) != 0) return;
  std::raise(std::atoi(colon + 1));
}
