#include <windows.h>

#include "platform/raise_break.h"
#include "platform/signals.h"

// Windows runs a console control handler on a thread of its own, and for Ctrl+C the handler
// only sets the flag; so does this, on a thread of its own, and waits for it.
void RaiseUserBreak() {
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        break_seen = 1;
        return 0;
      },
      nullptr, 0, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
