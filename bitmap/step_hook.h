// Hooks of the test builds (QUORVANT_STEP_HOOK), at the moments a test must catch exactly; in
// every other build they are empty and inline.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef QUORVANT_STEP_HOOK
// At a walk step named by the test's environment: a user break, or a pause until the test lets
// the run go on.
void CountWalkStep();
// The steps of a slab of `count` pixels taken one at a time as the byte walk takes them, a read
// for every pixel and a write after each ink pixel (bit i of `ink`): the number of pixels whose
// steps all came before a break.
size_t CountSpanSteps(const uint64_t* ink, size_t count);
// The output's lock was found held by another run: the test is told that this run now waits, or
// a user break is raised there.
void NoteLockWait();
#else
inline void CountWalkStep() {}
inline size_t CountSpanSteps(const uint64_t*, size_t count) { return count; }
inline void NoteLockWait() {}
#endif
