/*
 * Builds the directory a run starts from, reads back mode bits, and turns two file sets into a
 * text of their differences. Failed system calls throw, so a test never goes on with a half-built
 * scene.
 */
#include "e2e/scene.h"

#include <sys/stat.h>

#include <stdexcept>

fs::path LayOut(const Scene& scene) {
  const fs::path directory = MakeScratchDirectory();
  WriteFiles(directory, scene.files);
  for (const std::string& name : scene.read_only) {
    // Comes after WriteFiles because mode 0444 would refuse an ordinary user's write; a name that
    // was not written makes chmod fail.
    if (chmod((directory / name).c_str(), 0444) != 0) throw std::runtime_error("chmod");
  }
  for (const std::string& name : scene.fifos) {
    if (mkfifo((directory / name).c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
  }
  for (const std::string& name : scene.directories) fs::create_directory(directory / name);
  return directory;
}

mode_t PermissionsOf(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) throw std::runtime_error("stat");
  // The mask drops the file type but keeps set-user-ID, set-group-ID and sticky bits.
  return status.st_mode & 07777;
}

std::string DescribeDifference(const Files& want, const Files& got) {
  std::string text;
  for (const auto& [name, bytes] : want) {
    auto found = got.find(name);
    if (found == got.end()) {
      text += "missing " + name + "\n";
    } else if (found->second != bytes) {
      size_t at = 0;
      // Stops at the shorter length, so "abc" against "abcd" reports position 4.
      while (at < bytes.size() && at < found->second.size() && bytes[at] == found->second[at]) {
        ++at;
      }
      text += "differs " + name + ": " + std::to_string(found->second.size()) + " bytes, want " +
              std::to_string(bytes.size()) + ", first difference at position " +
              std::to_string(at + 1) + "\n";
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.contains(name)) text += "extra " + name + "\n";
  }
  return text;
}
