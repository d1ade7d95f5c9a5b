// Running a program of the project as the tests and fuzz targets do: in a given directory,
// without a shell, with a chosen environment, standard input from a file, standard output and
// error caught, and a deadline after which it is killed. Several runs can go at once.
// Free of GoogleTest, so that fuzz targets link it too.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct RunPlan {
  std::string tool;  // the program, by path (or by name, found on PATH)
  fs::path directory;
  std::vector<std::string> args;
  // The environment, besides `base_environment` (InheritedEnvironment() for the test's own).
  std::vector<std::string> environment;
  std::vector<std::string> base_environment = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  std::vector<std::string> wrapper;  // run before the tool, such as {"prlimit", "--nofile=4", "--"}
  // Run right before the tool, after the wrapper: what a build for another system needs to run
  // here. MakeRunPlan takes it from QUORVANT_TEST_LAUNCHER; a plan of a system program clears it.
  std::vector<std::string> launcher;
  std::string stdin_path = "/dev/null";
  double deadline_seconds = 20;
  bool unprivileged = false;  // run as nobody (65534)
  // Once standard output holds this, the program alone gets SIGINT, once: a break at a moment
  // the program itself shows. Empty: no break.
  std::string interrupt_when_out_holds;
};

RunPlan MakeRunPlan(const std::string& tool, const fs::path& directory,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {});

struct RunOutcome {
  int status = -1;  // exit status, or 128 + N after signal N
  std::string out;  // standard output, exact bytes
  std::string err;  // standard error
  bool timed_out = false;
  double seconds = 0;
};

// Runs every plan, several at a time, each in a session of its own (no controlling terminal)
// with only the three standard streams open; a child is killed when its deadline passes.
std::vector<RunOutcome> RunAll(const std::vector<RunPlan>& plans);
RunOutcome RunOne(const RunPlan& plan);

// The environment of the test process itself (fontconfig, for one, wants its cache).
std::vector<std::string> InheritedEnvironment();

// What a plan executes: the unprivileged prefix, the wrapper, the launcher, the tool and its
// arguments.
std::vector<std::string> CommandOf(const RunPlan& plan);

// The whole environment a plan's program gets.
std::vector<std::string> EnvironmentOf(const RunPlan& plan);

// Null-terminated pointers into `strings`, for execve and posix_spawn.
std::vector<char*> PointersTo(std::vector<std::string>& strings);

// The words of QUORVANT_TEST_WRAPPER, split at blanks: a program that every run of the tool goes
// through (scripts/valgrind puts memcheck there). Empty when it is not set.
std::vector<std::string> WrapperFromEnvironment();

// The words of QUORVANT_TEST_LAUNCHER, split at blanks: the program that starts each program of
// the project when it is built for another system. Empty when it is not set.
std::vector<std::string> LauncherFromEnvironment();
