// The points of a run at which a test build can raise a signal (QUORVANT_TEST_SIGNAL_AT names
// the point and the signal), so that an interruption test hits the same moment every time. In
// the shipped programs a step is nothing.
#pragma once

#ifdef QUORVANT_STEP_HOOK
void CompanionStep(const char* point);
#else
inline void CompanionStep(const char*) {}
#endif
