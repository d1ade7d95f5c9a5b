// Running a companion (or the tool) as a user would: in a directory, without a shell, standard
// output and error caught, with a deadline after which it is killed.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct CompanionRun {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};  // over the test's own
  std::vector<std::string> wrapper;  // run before the program, such as {"prlimit", "--as=1G"}
  std::string stdout_path;           // "" for caught, "-" for closed, else that file
  bool unprivileged = false;         // as nobody, when the test runs as root
  double deadline_seconds = 60;
};

struct CompanionOutcome {
  int status = -1;  // exit status, or 128 + N after signal N
  std::string out;
  std::string err;
  bool timed_out = false;
};

CompanionOutcome RunCompanion(const fs::path& directory, const CompanionRun& run);

// What lies in `directory` and below: every name with its bytes (a link as "-> target", a
// directory as "dir", anything else by its kind) and its mode.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const fs::path& directory);

fs::path MakeScratch();
void WriteBytes(const fs::path& path, const std::string& bytes);
std::string ReadAll(const fs::path& path);
