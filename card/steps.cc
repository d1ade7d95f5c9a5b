/*
 * Defines the hook pointer that CardStep tests.
 */
#include "card/steps.h"

// Constant initialisation comes first, so it cannot overwrite a hook installed before main.
constinit const CardStepHooks* card_step_hooks = nullptr;
