// The moments of a companion's run at which a test build acts. The shipped programs carry no
// hook: the pointer stays null there, and only test programs link an object that sets it before
// main: companions/steps_hook.cc (quorvant-text-steps, quorvant-picture-steps) raises a signal at
// a named point, so that an interruption test hits the same moment every time;
// companions/fuzz/command_fuzz.cc ends each command by throwing, so that one process runs
// command after command.
#pragma once

struct CompanionStepHooks {
  void (*reach)(const char* point);  // the run has come to the point named; may be null
  void (*leave)(int status);         // instead of exiting with `status`; may be null
};

// Null in the shipped programs; defined in companions/steps.cc.
extern constinit const CompanionStepHooks* companion_step_hooks;

inline void CompanionStep(const char* point) {
  if (companion_step_hooks != nullptr && companion_step_hooks->reach != nullptr) {
    companion_step_hooks->reach(point);
  }
}
