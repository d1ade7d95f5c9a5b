#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "companions/endings.h"
#include "companions/files.h"
#include "companions/output.h"

namespace {

// Whether the regular file starts with "BM" or is empty: replacing it destroys no other kind of
// file.
bool HoldsBmpOrNothing(const std::string& path, const struct stat& status) {
  if (status.st_size == 0) return true;
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  char magic[2] = {};
  const ssize_t got = read(file, magic, sizeof magic);
  close(file);
  return got == 2 && magic[0] == 'B' && magic[1] == 'M';
}

std::string RefuseKind(const std::string& path, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "die AUSGABE " + Quoted(path) + " ist ein Verzeichnis";
  if (!S_ISREG(status.st_mode)) {
    return "die AUSGABE " + Quoted(path) +
           " ist keine gewöhnliche Datei (ein Gerät, eine FIFO oder ein Socket) und wird nicht "
           "ersetzt";
  }
  // Root may write anywhere, so the mode bits say what the owner meant.
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0) {
    return "die AUSGABE " + Quoted(path) + " ist schreibgeschützt und wird nicht ersetzt";
  }
  return "";
}

}  // namespace

bool NamesBmp(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".bmp";
}

bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string RefuseOutput(const OutputRequest& request) {
  const std::string& path = request.path;
  if (!NamesBmp(path)) {
    return "der Name der AUSGABE " + Quoted(path) + " endet nicht auf .bmp" +
           (request.swap_hint.empty() ? "" : "; " + request.swap_hint);
  }
  struct stat output {};
  if (stat(path.c_str(), &output) != 0) return "";  // nothing there yet, or a dangling link
  const std::optional<FileIdentity> output_identity = IdentifyFile(path);
  for (const NamedFile& other : request.named) {
    if (output_identity && IdentifyFile(other.path) == output_identity) {
      return "die AUSGABE " + Quoted(path) + " ist dieselbe Datei wie " + other.role + " " +
             Quoted(other.path) + " und wird nicht überschrieben";
    }
  }
  if (std::string kind = RefuseKind(path, output); !kind.empty()) return kind;
  if (!request.force && !HoldsBmpOrNothing(path, output)) {
    return "die AUSGABE " + Quoted(path) +
           " gibt es schon, und sie ist keine BMP-Datei; --force ersetzt sie trotzdem";
  }
  return "";
}
