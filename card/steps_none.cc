/*
 * Supplies a ReachStep that ignores its argument and returns at once.
 */
#include "card/steps.h"

void ReachStep(const char*) {}
