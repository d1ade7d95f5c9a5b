// Hooks of the test builds (QUORVANT_STEP_HOOK), at the moments a test must catch exactly; in
// every other build they are empty and inline.
#pragma once

#ifdef QUORVANT_STEP_HOOK
// At a walk step named by the test's environment: a user break, or a pause until the test lets
// the run go on.
void CountWalkStep();
// The output's lock was found held by another run: the test is told that this run now waits.
void NoteLockWait();
#else
inline void CountWalkStep() {}
inline void NoteLockWait() {}
#endif
