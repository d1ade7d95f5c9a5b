#include "support/tool_run.h"

#include <iostream>

// ToolLauncher: what runs the tool under test, right before its path; empty for a native build.
#include "tool_launcher.h"

std::string ToolPath(ToolOptions::Build build) {
  return build == ToolOptions::Build::Steps ? STEPS_TOOL_PATH : TOOL_PATH;
}

ToolResult RunTool(const fs::path& directory, const std::vector<std::string>& args,
                   const ToolOptions& options) {
  RunPlan plan = MakeRunPlan(ToolPath(options.build), directory, args, options.environment);
  plan.base_environment = {"PATH=/usr/bin:/bin"};
  plan.stdin_path = options.stdin_path;
  plan.wrapper = options.wrapper;
  const std::vector<std::string> outer = WrapperFromEnvironment();
  plan.wrapper.insert(plan.wrapper.end(), outer.begin(), outer.end());
  plan.wrapper.insert(plan.wrapper.end(), ToolLauncher.begin(), ToolLauncher.end());
  plan.wrapper.insert(plan.wrapper.end(), options.starter.begin(), options.starter.end());
  plan.deadline_seconds = 120;  // a guard against a hang, never a measure of speed
  const RunOutcome outcome = RunOne(plan);
  std::cerr << outcome.err;
  return {outcome.status, outcome.out, outcome.err};
}

bool IsWindowsToolUnderTest() { return !ToolLauncher.empty(); }
