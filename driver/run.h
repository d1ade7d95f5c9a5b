// The run: one job per start, its stages in a fixed order, each ending the run or completing.
#pragma once

#include <string_view>

// Prepares the console, the signals and the endings; first thing of every start.
void StartTool();

// The whole run from the banner to the normal end, on the raw command tail.
[[noreturn]] void RunQuorvant(std::string_view raw_tail);

// The normal end after the final close, with ExitNormal or, after the warnings of files in
// another layout, ExitOtherLayout.
[[noreturn]] void EndRun(int status);
