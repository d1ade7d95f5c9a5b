/*
 * Composes the exact bytes that end-to-end runs are compared with, and lays out the directory they
 * start from. SizeLine builds its numbers with NumberItem, so spacing around a sign is decided in
 * one place. LayOut writes the files before it takes their write permission away.
 */
#include "e2e/expect.h"

std::string NumberItem(int64_t value) {
  const std::string digits = std::to_string(value);
  return value < 0 ? digits + " " : " " + digits + " ";
}

std::string SizeLine(const std::string& label, const std::string& name, int64_t height,
                     int64_t width) {
  return label + "\"" + name + "\", Hoehe:" + NumberItem(height) + ", Breite:" + NumberItem(width) +
         "\r\n";
}

std::string WithZerosAt(std::string bytes, const std::vector<int64_t>& positions) {
  for (int64_t position : positions) {
    // Positions count from 1 as in the tool's file operations; 0 would wrap to a huge index.
    const auto at = static_cast<size_t>(position - 1);
    if (bytes.size() <= at) bytes.resize(at + 1, '\0');
    bytes[at] = '\0';
  }
  return bytes;
}

fs::path LayOut(const Scene& scene) {
  const fs::path directory = MakeScratchDirectory();
  WriteFiles(directory, scene.files);
  for (const std::string& name : scene.read_only) {
    fs::permissions(PathOfName(directory, name),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  for (const std::string& name : scene.fifos) MakeFifo(PathOfName(directory, name));
  for (const std::string& name : scene.directories) fs::create_directory(directory / name);
  return directory;
}

mode_t PermissionsOf(const fs::path& path) {
  // The mask also keeps the set-ID and sticky bits.
  return static_cast<mode_t>(fs::status(path).permissions() & fs::perms::mask);
}
