#include "e2e/expect.h"

#include <sys/stat.h>

#include <stdexcept>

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
  return status.st_mode & 07777;
}
