/*
 * Sends SIGINT to the calling thread, where its handler finishes before raise returns.
 */
#include <signal.h>

#include "platform/raise_break.h"

void RaiseUserBreak() { raise(SIGINT); }
