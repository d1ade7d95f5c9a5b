// Linked only into the card's test builds (quorvant-card-steps, quorvant-card-plain), as a source
// of the program itself: a break at the point named in QUORVANT_CARD_BREAK_AT, or the card killed
// outright (SIGKILL, as kill -9 would) at the point named in QUORVANT_CARD_KILL_AT (see
// card/steps.h).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "card/process.h"
#include "card/steps.h"

namespace {

void BreakAtNamedStep(const char* name) {
  const char* kill_at = std::getenv("QUORVANT_CARD_KILL_AT");
  if (kill_at != nullptr && std::strcmp(kill_at, name) == 0) kill(getpid(), SIGKILL);
  static std::atomic<bool> raised{false};
  const char* wanted = std::getenv("QUORVANT_CARD_BREAK_AT");
  if (wanted == nullptr || std::strcmp(wanted, name) != 0 || raised.exchange(true)) return;
  kill(getpid(), SIGINT);  // as Ctrl+C would
  // Until the main thread has taken the break, a few milliseconds at a time.
  while (!IsStopping()) {
    timespec pause{0, 5'000'000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
}

constexpr CardStepHooks Hooks = {BreakAtNamedStep};

// Installed before main runs.
[[maybe_unused]] const bool installed = (card_step_hooks = &Hooks, true);

}  // namespace
