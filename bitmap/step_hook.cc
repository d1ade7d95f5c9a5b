// Linked only into the test programs of the tool (quorvant-steps), never into a library, so that
// it cannot be left out; it installs its hooks as the program starts, and a test can catch a run
// at an exact moment:
//   QUORVANT_TEST_BREAK_AT_STEP=n  a user break is raised at walk step n;
//   QUORVANT_TEST_PAUSE_AT_STEP=n  at walk step n the file QUORVANT_TEST_PAUSE_FILE is created
//                                  and the run waits until the test removes it;
//   QUORVANT_TEST_WAIT_AT_STEP=n   at walk step n "step n" goes to standard error and the run
//                                  waits (30 seconds at most) for a break from outside, such as
//                                  the keyboard's, to arrive;
//   QUORVANT_TEST_WAIT_FILE=path   is created when the run finds its output locked by another;
//   QUORVANT_TEST_BREAK_WHEN_WAITING=1  a user break is raised then;
//   QUORVANT_TEST_RESOLVED_FILE=path  is created once the output's name is resolved, before the
//                                  output is opened, and the run waits until the test removes it.
#include "bitmap/step_hook.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/raise_break.h"
#include "platform/signals.h"

namespace {

long long StepFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  return text != nullptr ? std::atoll(text) : 0;
}

void CreateMarker(const char* path) { std::ofstream created(path, std::ios::app); }

void AwaitBreakFromOutside(long long step) {
  std::fprintf(stderr, "step %lld\n", step);
  std::fflush(stderr);
  for (int waited = 0; waited < 3000 && !IsBreakRequested(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits while the marker exists, for the test to do what it must at that moment.
void PauseAt(const char* marker) {
  CreateMarker(marker);
  std::error_code ignored;
  while (std::filesystem::exists(marker, ignored)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CountStep() {
  static const long long break_at = StepFromEnvironment("QUORVANT_TEST_BREAK_AT_STEP");
  static const long long pause_at = StepFromEnvironment("QUORVANT_TEST_PAUSE_AT_STEP");
  static const long long wait_at = StepFromEnvironment("QUORVANT_TEST_WAIT_AT_STEP");
  static long long steps = 0;
  ++steps;
  if (steps == break_at) RaiseUserBreak();
  if (steps == wait_at) AwaitBreakFromOutside(steps);
  if (steps == pause_at) {
    if (const char* marker = std::getenv("QUORVANT_TEST_PAUSE_FILE")) PauseAt(marker);
  }
}

size_t CountSteps(InkRow ink, size_t count) {
  for (size_t pixel = 0; pixel < count; ++pixel) {
    CountStep();
    if (IsBreakRequested()) return pixel;
    if (!IsInk(ink, pixel)) continue;
    CountStep();
    if (IsBreakRequested()) return pixel;  // read, not yet written: as if not reached
  }
  return count;
}

void NoteWait() {
  if (const char* marker = std::getenv("QUORVANT_TEST_WAIT_FILE")) CreateMarker(marker);
  if (std::getenv("QUORVANT_TEST_BREAK_WHEN_WAITING") != nullptr) RaiseUserBreak();
}

void NoteResolved() {
  if (const char* marker = std::getenv("QUORVANT_TEST_RESOLVED_FILE")) PauseAt(marker);
}

WalkStepHooks hooks = {CountStep, CountSteps, NoteWait, NoteResolved};

// Before main: the run's first walk step comes long after.
const bool installed = (walk_step_hooks = &hooks, true);

}  // namespace
