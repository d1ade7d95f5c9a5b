// The user break and the other signals the tool cares about.
#pragma once

#include <csignal>

// Records SIGINT, SIGTERM and SIGHUP as a user break, and ignores SIGXFSZ so that a file-size
// limit shows as a failed write instead of a killed process.
void InstallSignalHandling();

// Set by the signal handler alone; read where the run can stop between two steps.
extern volatile std::sig_atomic_t break_seen;

inline bool IsBreakRequested() { return break_seen != 0; }
