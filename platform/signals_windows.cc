#include <windows.h>

#include "platform/signals.h"

volatile std::sig_atomic_t break_seen = 0;

namespace {

// Windows runs this on a thread of its own: the flag, nothing else. An aligned int is written
// whole, and the run reads the volatile flag anew at each step boundary.
BOOL WINAPI NoteBreak(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      break_seen = 1;
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The window is closing, as a hang-up on POSIX: the run ends at its next step boundary,
      // within the few seconds Windows grants before it ends the process itself.
      break_seen = 1;
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallSignalHandling() {
  // A process started in a new process group begins with Ctrl+C ignored; the tool wants it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(NoteBreak, TRUE);
}
