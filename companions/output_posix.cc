#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "companions/classic_bmp.h"
#include "companions/endings.h"
#include "companions/files.h"
#include "companions/output.h"

namespace {

// Whether the regular file is empty or a BMP in the classic layout, as the companions write
// them: replacing it destroys nothing the program could not make again. A BMP in any other
// layout may be a photo, the input of a swapped command line.
bool HoldsOwnKindOrNothing(const std::string& path, const struct stat& status) {
  if (status.st_size == 0) return true;
  std::string start;
  int64_t length = 0;
  if (ReadFileStart(path, ClassicHeaderBytes, start, length)) return false;
  return CheckClassicLayout(start, length).empty();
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
  if (!request.force && !HoldsOwnKindOrNothing(path, output)) {
    return "die AUSGABE " + Quoted(path) +
           " gibt es schon und ist weder leer noch ein 8-Bit-BMP im klassischen Aufbau; --force "
           "ersetzt sie trotzdem";
  }
  return "";
}
