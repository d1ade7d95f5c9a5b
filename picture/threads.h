// The threads of the program's own parallel work. libimagequant's OpenMP regions run with one
// OpenMP thread in the thread that calls them, so no OpenMP team is started to wait (and spin)
// beside these threads.
#pragma once

#include <functional>

// How many threads the work may use: `threads` when given (from --threads), else the first
// number of OMP_NUM_THREADS, else one.
void SetWorkThreads(unsigned threads);

// The threads to start for work that can use up to `useful` of them: the setting, fewer when
// the address space (ulimit -v) leaves too little room for their stacks; at least 1, the
// calling thread.
unsigned PlanWorkThreads(unsigned useful);

// Runs `work` on the calling thread and on `threads` - 1 more started for it, and returns when
// every one has returned. A thread that cannot be started is left out: `work` must share
// its task among however many run it.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

// Makes OpenMP regions that the calling thread enters run on that thread alone.
void KeepOpenMpToThisThread();
