#include <signal.h>

#include "platform/signals.h"

volatile std::sig_atomic_t break_seen = 0;

namespace {

// Runs inside the signal: the flag, nothing else. The run looks at it between its steps.
void NoteBreak(int) { break_seen = 1; }

}  // namespace

void InstallSignalHandling() {
  struct sigaction action {};
  action.sa_handler = NoteBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a key wait returns when the user breaks
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}
