// Running the tool under faults: many runs at once with a deadline each, the fault-injection
// library's settings and call log, snapshots of a directory, and the reference pixel walk that
// says which output bytes a run may leave.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/tool_run.h"

inline const std::string CheckedTool = CHECKED_TOOL_PATH;  // the build the suite tests
inline const std::string StepsTool = STEPS_TOOL_PATH;      // the same with the test hooks
inline const std::string PlainTool = PLAIN_TOOL_PATH;      // no sanitizers: takes the shim
inline const std::string UncachedPlainTool = UNCACHED_PLAIN_TOOL_PATH;
inline const std::string FaultShim = FAULT_SHIM_PATH;

struct RunSpec {
  std::string tool = CheckedTool;
  fs::path directory;
  std::vector<std::string> args;
  std::vector<std::string> environment;  // besides LC_ALL=C and PATH
  std::vector<std::string> wrapper;      // such as {"prlimit", "--nofile=4", "--"}
  double deadline_seconds = 20;
  bool unprivileged = false;  // run as nobody (65534)
};

RunSpec MakeRunSpec(const std::string& tool, const fs::path& directory,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {});

struct RunOutcome {
  int status = -1;  // exit status, or 128 + N after signal N
  std::string out;  // standard output
  std::string err;  // standard error: must stay empty (no sanitizer report, no crash text)
  bool timed_out = false;
  double seconds = 0;
};

// Runs every plan, several at a time; each child is killed when its deadline passes.
std::vector<RunOutcome> RunAll(const std::vector<RunSpec>& plans);
RunOutcome RunOne(const RunSpec& plan);

// The fault-injection library in front of the tool, with its settings.
std::vector<std::string> ShimEnvironment(const std::vector<std::string>& settings);

// One line of the library's call log.
struct LoggedCall {
  long seq = 0;
  std::string kind;
  long index = 0;
  std::string detail;
};
std::vector<LoggedCall> ReadCallLog(const fs::path& log);

// Every entry of a directory (any kind) with what can change about it.
struct EntryState {
  bool regular = false;
  std::string bytes;
  int64_t mtime_ns = 0;
  friend bool operator==(const EntryState&, const EntryState&) = default;
};
std::map<std::string, EntryState> SnapshotDirectory(const fs::path& directory);

// Writes the files and dates them far back, so that any write shows in the modification time.
void WriteDatedFiles(const fs::path& directory, const Files& files);

// Positions (1-based) that the byte walk writes with 0, in walk order: a plain walk over the text
// rows as stored, rows[0] being the first stored row.
std::vector<int64_t> InkPositions(const std::vector<std::string>& rows, int64_t picture_width,
                                  int64_t x, int64_t y);

// `bytes` with the first `count` of `ink` stamped: lengthened with zeros as far as needed.
std::string ApplyInk(std::string bytes, const std::vector<int64_t>& ink, size_t count);

// The report of fatal failure `number` as the tool's catalogue words it (code page 437), for
// any code address: the line digits masked as MaskAddressLine does.
std::string FailureReport(int number, char subsystem_digit);
std::string FailureTextOf(int number);

// Whether `out` is a prefix of `full` followed by the report of failure `number` from any
// subsystem.
bool EndsWithFailureReport(const std::string& out, const std::string& full, int number);

// The name an errno is known by, for readable reports.
std::string ErrnoName(int error);
