// Built only into the test variants of the tool (QUORVANT_STEP_HOOK), so that a test can break
// at exactly one step of the pixel walk: QUORVANT_TEST_BREAK_AT_STEP raises the user break
// there; QUORVANT_TEST_WAIT_AT_STEP says "step N" on standard error there and waits (30 seconds
// at most) for a break from outside, such as the keyboard's.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bitmap/walk.h"
#include "platform/signals.h"

namespace {

long long StepFrom(const char* variable) {
  const char* text = std::getenv(variable);
  return text != nullptr ? std::atoll(text) : 0;
}

void AwaitBreakFromOutside(long long step) {
  std::fprintf(stderr, "step %lld\n", step);
  std::fflush(stderr);
  for (int waited = 0; waited < 3000 && !IsBreakRequested(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void CountWalkStep() {
  static const long long break_at = StepFrom("QUORVANT_TEST_BREAK_AT_STEP");
  static const long long wait_at = StepFrom("QUORVANT_TEST_WAIT_AT_STEP");
  static long long steps = 0;
  ++steps;
  if (steps == break_at) RaiseUserBreak();
  if (steps == wait_at) AwaitBreakFromOutside(steps);
}
