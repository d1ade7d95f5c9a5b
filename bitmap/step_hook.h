// The moments a test must catch exactly. Production code calls them through walk_step_hooks,
// which the shipped builds leave null, so each call is a test of one pointer; the test programs
// link bitmap/step_hook.cc as an object of their own, which sets the pointer as they start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/ink.h"

struct WalkStepHooks {
  // At a walk step named by the test's environment: a user break, or a pause until the test
  // lets the run go on.
  void (*count_walk_step)();
  // The steps of a slab of `count` pixels taken one at a time, as a walk by single bytes takes
  // them: a read for every pixel and a write after each ink pixel. Returns the number of pixels
  // whose steps all came before a break.
  size_t (*count_span_steps)(InkRow ink, size_t count);
  // The output's lock was found held by another run: the test is told that this run now waits,
  // or a user break is raised there.
  void (*note_lock_wait)();
  // The output's name has been resolved, its links checked, and the file is not yet opened: a
  // test swaps the name meanwhile, which must change nothing.
  void (*note_output_resolved)();
};

// Defined, null, in the file layer (bitmap/channels.cc).
extern WalkStepHooks* walk_step_hooks;

inline void CountWalkStep() {
  if (walk_step_hooks != nullptr) walk_step_hooks->count_walk_step();
}

inline size_t CountSpanSteps(InkRow ink, size_t count) {
  return walk_step_hooks != nullptr ? walk_step_hooks->count_span_steps(ink, count) : count;
}

inline void NoteLockWait() {
  if (walk_step_hooks != nullptr) walk_step_hooks->note_lock_wait();
}

inline void NoteOutputResolved() {
  if (walk_step_hooks != nullptr) walk_step_hooks->note_output_resolved();
}
