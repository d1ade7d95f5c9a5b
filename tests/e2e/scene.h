// The scratch directory every end-to-end run happens in; the expected bytes come from
// support/expect.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/tool_run.h"

// What stands in the scratch directory before a run besides its regular files.
struct Scene {
  Files files = {};
  std::vector<std::string> read_only = {};    // given mode 0444 after writing
  std::vector<std::string> fifos = {};        // named pipes
  std::vector<std::string> directories = {};  // empty directories
};

// A fresh scratch directory with the scene laid out in it.
fs::path LayOut(const Scene& scene);

// The mode bits of a file (permissions only).
mode_t PermissionsOf(const fs::path& path);

// Names of the files whose bytes differ, are missing or are extra, with their sizes.
std::string DescribeDifference(const Files& want, const Files& got);
