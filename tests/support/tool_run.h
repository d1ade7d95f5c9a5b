// Running the real tool in a scratch directory: the shipped build or a test build of it, with
// everything a test compares against (the scene makers and the expected report bytes).
#pragma once

#include <string>
#include <vector>

#include "support/expect.h"
#include "support/process_run.h"
#include "support/scratch.h"

struct ToolResult {
  int status = -1;  // exit status, or 128 + N after signal N
  std::string out;  // standard output, exact bytes
  std::string err;  // standard error, exact bytes
};

struct ToolOptions {
  std::vector<std::string> environment = {"LC_ALL=C"};
  std::string stdin_path = "/dev/null";
  // Extra prefix run before the tool, such as {"prlimit", "--fsize=2000", "--"}.
  std::vector<std::string> wrapper;
  // The test build of the tool, the shipped objects with the step hooks linked in: it raises a
  // user break at the walk step given in QUORVANT_TEST_BREAK_AT_STEP.
  enum class Build { Shipped, Steps } build = Build::Shipped;
  // Run after the launcher, right before the tool: a program of the tool's own system that
  // starts the tool itself, given its path next.
  std::vector<std::string> starter;
};

// Runs the tool with `args` in `directory`, without a shell, through QUORVANT_TEST_WRAPPER when
// that is set. What the tool writes to standard error is passed on to the test's own.
ToolResult RunTool(const fs::path& directory, const std::vector<std::string>& args,
                   const ToolOptions& options = {});

// The path of a build of the tool.
std::string ToolPath(ToolOptions::Build build);

// Whether the tool under test is the Windows build, run through its launcher (Wine): the cases
// that need what only POSIX has (FIFOs, resource limits, locales) are skipped there, with that
// reason.
bool IsWindowsToolUnderTest();
