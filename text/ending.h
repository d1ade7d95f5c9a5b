// How quorvant-text leaves on a problem: one line on standard error, then a non-zero status.
#pragma once

#include <string>

// Exit status of a run that found a problem with its input, its font or its files.
inline constexpr int FailureStatus = 1;

// Exit status of a command line that could not be understood.
inline constexpr int UsageStatus = 2;

// Writes "quorvant-text: <message>" on standard error and exits with FailureStatus.
[[noreturn]] void EndWithError(const std::string& message);

// The same with a pointer to --help, and UsageStatus.
[[noreturn]] void EndWithUsageError(const std::string& message);
