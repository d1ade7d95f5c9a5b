#include <atomic>
#include <cstdlib>
#include <cstring>

#include "card/process.h"
#include "card/steps.h"

void ReachStep(const char* name) {
  static std::atomic<bool> raised{false};
  const char* wanted = std::getenv("QUORVANT_CARD_BREAK_AT");
  if (wanted == nullptr || std::strcmp(wanted, name) != 0 || raised.exchange(true)) return;
  RaiseBreakSignal();
  while (!IsStopping()) PauseBriefly();  // until the main thread has taken the break
}
