// Named points in a picture's job. The shipped program passes them by; a test build raises a
// break at the one named in QUORVANT_CARD_BREAK_AT, the first time a job reaches it, and goes on
// only once the batch is stopping, so a test can break a run exactly there.
#pragma once

void ReachStep(const char* name);
