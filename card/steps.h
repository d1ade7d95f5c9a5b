// Named points in a picture's job. The shipped program passes them by: its hook pointer stays
// null. A test build links card/steps_hook.cc, which sets it at start and raises a break at the
// point named in QUORVANT_CARD_BREAK_AT, the first time a job reaches it, and goes on only once
// the batch is stopping, so a test can break a run exactly there; or kills the card outright at
// the point named in QUORVANT_CARD_KILL_AT, as kill -9 would.
#pragma once

struct CardStepHooks {
  void (*reach)(const char* name);  // a job has come to the point named
};

// Null in the shipped program; defined in card/steps.cc.
extern constinit const CardStepHooks* card_step_hooks;

inline void CardStep(const char* name) {
  if (card_step_hooks != nullptr) card_step_hooks->reach(name);
}
