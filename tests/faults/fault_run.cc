/*
 * Turns fault settings into an environment, reads back the call log and the state of a directory,
 * and works out which bytes a stamped picture should hold. InkPositions lists the positions in the
 * order of the walk; ApplyInk zeroes only a leading part of that list, which describes a run cut
 * short after so many pixels. The functions share no state.
 */
#include "fault_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

std::vector<std::string> ShimEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment = {"LD_PRELOAD=" + FaultShim};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// A log that cannot be opened gives an empty list, just as an empty log does.
std::vector<LoggedCall> ReadCallLog(const fs::path& log) {
  std::vector<LoggedCall> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LoggedCall call;
    fields >> call.seq >> call.kind >> call.index;
    std::getline(fields >> std::ws, call.detail);
    calls.push_back(call);
  }
  return calls;
}

std::map<std::string, EntryState> SnapshotDirectory(const fs::path& directory) {
  std::map<std::string, EntryState> entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat status {};
    EntryState state;
    // lstat describes a link itself, not its target. Only regular files are read, since opening a
    // FIFO could block.
    if (lstat(entry.path().c_str(), &status) == 0) {
      state.regular = S_ISREG(status.st_mode);
      state.mtime_ns = int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
      if (state.regular) state.bytes = ReadBytes(entry.path());
    }
    entries[entry.path().filename().string()] = state;
  }
  return entries;
}

void WriteDatedFiles(const fs::path& directory, const Files& files) {
  WriteFiles(directory, files);
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  // Dating must follow the writing, which sets the modification time itself.
  for (const auto& [name, bytes] : files) {
    utimensat(AT_FDCWD, (directory / name).c_str(), old, 0);
  }
}

std::vector<int64_t> InkPositions(const std::vector<std::string>& rows, int64_t picture_width,
                                  int64_t x, int64_t y) {
  std::vector<int64_t> ink;
  if (rows.empty() || rows[0].empty()) return ink;
  // The first stored pixel is the transparent colour; only bytes that differ from it are ink.
  const char key = rows[0][0];
  // Rows are padded to a multiple of 4: width 10 gives 13 / 4 * 4 = 12. At x 3, y 3, ink in row 0,
  // column 2 has offset 1078 + 36 + 3 + 2 = 1119, position 1120.
  const int64_t stride = (picture_width + 3) / 4 * 4;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c] == key) continue;
      const int64_t offset = 1078 + (y + static_cast<int64_t>(r)) * stride + x +
                             static_cast<int64_t>(c);  // 0-based picture row and column
      ink.push_back(offset + 1);
    }
  }
  return ink;
}

std::string ApplyInk(std::string bytes, const std::vector<int64_t>& ink, size_t count) {
  return WithZerosAt(
      std::move(bytes),
      {ink.begin(), ink.begin() + static_cast<std::ptrdiff_t>(std::min(count, ink.size()))});
}

std::string ErrnoName(int error) {
  switch (error) {
    case ENOSPC:
      return "ENOSPC";
    case EDQUOT:
      return "EDQUOT";
    case EFBIG:
      return "EFBIG";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case EROFS:
      return "EROFS";
    // EWOULDBLOCK has the same value on Linux, so a second case for it would not compile.
    case EAGAIN:
      return "EAGAIN";
    case EIO:
      return "EIO";
    case EMFILE:
      return "EMFILE";
    case ENOMEM:
      return "ENOMEM";
    case EXDEV:
      return "EXDEV";
    default:
      return std::to_string(error);
  }
}
