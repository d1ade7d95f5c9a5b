// The byte walk: the reference the tool's walk is held to. It runs the part of a run that
// decides the files on disk over the files in memory, a text pixel at a time as the tool first
// walked: a read of every pixel, a write of 0 for every ink pixel, each one step. Placement and
// reach come from the stamping rules (stamp/rules.h); the file layer, the copy and the walk of
// the tool are left out, which is what it checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/scratch.h"

struct ByteWalkLimits {
  int64_t file_size = 0;   // writes from this 0-based offset on fail, as under prlimit --fsize
  long long break_at = 0;  // a user break at this walk step, as QUORVANT_TEST_BREAK_AT_STEP
};

struct ByteWalkEnding {
  int status = 0;  // 0, 1 (a stop), a failure number, or 130 after the break
  Files files;     // every file afterwards, names as given
  // Where the report of a run that this ending cuts short stops: before the line that starts
  // with this ("Groesse:" when the copy failed, "Unten: " in the top text's walk), or, empty,
  // after the bottom text's lines.
  std::string report_stops_before;
};

// `files` are the folder's regular files under lower-case names; `args` the three names of the
// command line. Cases the reference does not cover (a missing or empty input) end with status
// -1.
ByteWalkEnding RunByteWalk(Files files, const std::vector<std::string>& args,
                           const ByteWalkLimits& limits = {});
