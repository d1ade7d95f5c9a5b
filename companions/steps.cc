/*
 * Defines the hook pointer, null before any dynamic initialiser can set it.
 */
#include "companions/steps.h"

constinit const CompanionStepHooks* companion_step_hooks = nullptr;
