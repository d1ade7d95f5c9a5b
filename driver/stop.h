// StopRun: how a stage ends the run after its own check failed. The caller has written its
// message line and "STOP!" and done its own clean-up.
#pragma once

#include <source_location>

[[noreturn]] void StopRun(std::source_location where = std::source_location::current());
