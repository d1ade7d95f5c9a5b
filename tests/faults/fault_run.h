// Running the tool under faults: the builds that take the fault-injection library, its settings
// and call log, snapshots of a directory, and the reference pixel walk that says which output
// bytes a run may leave. The runs themselves go through support/process_run.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/tool_run.h"

inline const std::string CheckedTool = CHECKED_TOOL_PATH;  // the build the suite tests
inline const std::string StepsTool = STEPS_TOOL_PATH;      // the same with the test hooks
inline const std::string PlainTool = PLAIN_TOOL_PATH;      // no sanitizers: takes the shim
inline const std::string FaultShim = FAULT_SHIM_PATH;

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

// The name an errno is known by, for readable reports.
std::string ErrnoName(int error);
