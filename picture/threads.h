// How the colour reduction's threads behave. libimagequant runs on OpenMP, whose threads by
// default spin while they wait for work: on a busy machine that burns several times the CPU
// time the work needs. OpenMP reads its settings once, before main, from the environment.
#pragma once

// Starts the program anew with OMP_WAIT_POLICY=passive (waiting threads sleep) and at most
// eight threads, unless the environment says otherwise already; returns only where it cannot
// (then the run goes on with the defaults).
void StartWithSleepingThreads(char** argv);

// How many threads the program's own parallel work uses: the processors, at most eight.
unsigned CountWorkThreads();
