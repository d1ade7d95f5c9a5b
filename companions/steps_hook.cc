// Linked only into the test builds of the companions (quorvant-text-steps,
// quorvant-picture-steps), as a source of the program itself, so that the linker never leaves it
// out: QUORVANT_TEST_SIGNAL_AT=point:signal raises that signal when the run reaches that point.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "companions/steps.h"

namespace {

void RaiseAtNamedPoint(const char* point) {
  const char* wanted = std::getenv("QUORVANT_TEST_SIGNAL_AT");
  if (wanted == nullptr) return;
  const char* colon = std::strchr(wanted, ':');
  if (colon == nullptr) return;
  const size_t length = static_cast<size_t>(colon - wanted);
  if (std::strlen(point) != length || std::strncmp(wanted, point, length) != 0) return;
  std::raise(std::atoi(colon + 1));
}

constexpr CompanionStepHooks Hooks = {RaiseAtNamedPoint, nullptr};

// Installed before main runs.
[[maybe_unused]] const bool installed = (companion_step_hooks = &Hooks, true);

}  // namespace
