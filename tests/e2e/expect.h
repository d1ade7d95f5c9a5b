// The pieces the end-to-end tables compose their expected bytes from, and the scratch directory
// every run happens in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/tool_run.h"

// A number item: sign position (blank or minus), the decimal digits, one blank.
std::string NumberItem(int64_t value);

// A size line as the redirected tool writes it, CR LF included.
std::string SizeLine(const std::string& label, const std::string& name, int64_t height,
                     int64_t width);

// `bytes` with a zero byte at each 1-based position, lengthened with zeros where needed.
std::string WithZerosAt(std::string bytes, const std::vector<int64_t>& positions);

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
