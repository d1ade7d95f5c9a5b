// A user break raised by the program itself, for the test builds alone: only their hook objects
// link the files that define it (raise_break_posix.cc, raise_break_windows.cc).
#pragma once

// Delivered as the keyboard delivers it, to the same handler; returns once the handler has run.
void RaiseUserBreak();
