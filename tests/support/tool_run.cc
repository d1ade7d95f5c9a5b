#include "support/tool_run.h"

#include <iostream>

// ToolLauncher: what runs the tool under test, right before its path; empty for a native build.
#include "tool_launcher.h"

std::string ToolPath(ToolOptions::Build build) {
  switch (build) {
    case ToolOptions::Build::Uncached:
      return UNCACHED_TOOL_PATH;
    case ToolOptions::Build::CachedWithSteps:
      return STEPS_TOOL_PATH;
    case ToolOptions::Build::Shipped:
      break;
  }
  return TOOL_PATH;
}

ToolResult RunTool(const fs::path& directory, const std::vector<std::string>& args,
                   const ToolOptions& options) {
  RunSpec spec = MakeRunSpec(ToolPath(options.build), directory, args, options.environment);
  spec.base_environment = {"PATH=/usr/bin:/bin"};
  spec.stdin_path = options.stdin_path;
  spec.wrapper = options.wrapper;
  const std::vector<std::string> outer = WrapperFromEnvironment();
  spec.wrapper.insert(spec.wrapper.end(), outer.begin(), outer.end());
  spec.wrapper.insert(spec.wrapper.end(), ToolLauncher.begin(), ToolLauncher.end());
  spec.wrapper.insert(spec.wrapper.end(), options.starter.begin(), options.starter.end());
  spec.deadline_seconds = 120;  // a guard against a hang, never a measure of speed
  const RunOutcome outcome = RunOne(spec);
  std::cerr << outcome.err;
  return {outcome.status, outcome.out};
}

bool IsWindowsToolUnderTest() { return !ToolLauncher.empty(); }
