// Built only into the test variants of the tool (QUORVANT_STEP_HOOK): a user break raised at a
// chosen step of the pixel walk, so that a test can break at exactly that step.
#include <cstdlib>

#include "bitmap/walk.h"
#include "platform/signals.h"

void CountWalkStep() {
  static const char* target_text = std::getenv("QUORVANT_TEST_BREAK_AT_STEP");
  static const long long target = target_text != nullptr ? std::atoll(target_text) : 0;
  static long long steps = 0;
  if (++steps == target) RaiseUserBreak();
}
