/*
 * Judges an output path before anything is written and answers with a German refusal or an empty
 * string. RefuseOutput goes from the cheap checks to the one that reads the start of the file:
 * name ending, existence, identity with the other named files, file type and write protection,
 * then content. The first refusal wins, so the order also decides which message a user sees. No
 * state is kept between calls, and nothing is created or changed here.
 */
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

// Whether the regular file is empty or of the kind the program writes: replacing it destroys
// nothing the program could not make again. A BMP in any other layout may be a photo, the input
// of a swapped command line.
bool HoldsOwnKindOrNothing(const std::string& path, const struct stat& status, OutputKind kind) {
  // Emptiness comes first, so an empty file may be replaced for every kind, Photo included.
  if (status.st_size == 0) return true;
  if (kind == OutputKind::Photo) return false;
  std::string start;
  int64_t length = 0;
  // A file whose start cannot be read counts as foreign and stays.
  if (ReadFileStart(path, ClassicHeaderBytes, start, length)) return false;
  if (kind == OutputKind::Ppm) return start.starts_with("P6");
  return CheckClassicLayout(start, length).empty();
}

bool NamesKind(const std::string& path, OutputKind kind) {
  if (kind == OutputKind::Ppm) return EndsWithInAnyCase(path, ".ppm");
  if (kind == OutputKind::Photo) {
    return EndsWithInAnyCase(path, ".png") || EndsWithInAnyCase(path, ".jpg") ||
           EndsWithInAnyCase(path, ".jpeg");
  }
  return NamesBmp(path);
}

const char* DescribeEnding(OutputKind kind) {
  if (kind == OutputKind::Ppm) return ".ppm";
  if (kind == OutputKind::Photo) return ".png, .jpg oder .jpeg";
  return ".bmp";
}

const char* DescribeOwnKind(OutputKind kind) {
  if (kind == OutputKind::Ppm) return "weder leer noch ein PPM";
  if (kind == OutputKind::Photo) return "nicht leer";
  return "weder leer noch ein 8-Bit-BMP im klassischen Aufbau";
}

// `status` must come from stat, not lstat, so that a link is judged by its target: a link to
// /dev/null is refused as a device.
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

bool NamesBmp(const std::string& path) { return EndsWithInAnyCase(path, ".bmp"); }

bool EndsWithInAnyCase(const std::string& path, const std::string& ending) {
  // Without this test the subtraction below would wrap round for a path shorter than the ending.
  if (path.size() < ending.size()) return false;
  std::string end = path.substr(path.size() - ending.size());
  // Only the path's end is lowered, so `ending` must come in lower case. The unsigned char
  // parameter keeps bytes above 127 from reaching tolower as negative values.
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ending;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string RefuseOutput(const OutputRequest& request) {
  const std::string& path = request.path;
  if (!NamesKind(path, request.kind)) {
    std::string refusal = "der Name der AUSGABE " + Quoted(path) + " endet nicht auf ";
    refusal += DescribeEnding(request.kind);
    if (!request.swap_hint.empty()) refusal += "; " + request.swap_hint;
    return refusal;
  }
  struct stat output {};
  if (stat(path.c_str(), &output) != 0) return "";  // nothing there yet, or a dangling link
  const std::optional<FileIdentity> output_identity = IdentifyFile(path);
  for (const NamedFile& other : request.named) {
    // The first operand matters: two failed lookups are both empty and would compare equal.
    if (output_identity && IdentifyFile(other.path) == output_identity) {
      return "die AUSGABE " + Quoted(path) + " ist dieselbe Datei wie " + other.role + " " +
             Quoted(other.path) + " und wird nicht überschrieben";
    }
  }
  if (std::string kind = RefuseKind(path, output); !kind.empty()) return kind;
  // --force lifts only this content check; the refusals above have already returned.
  if (!request.force && !HoldsOwnKindOrNothing(path, output, request.kind)) {
    std::string refusal = "die AUSGABE " + Quoted(path) + " gibt es schon und ist ";
    refusal += DescribeOwnKind(request.kind);
    refusal += "; --force ersetzt sie trotzdem";
    return refusal;
  }
  return "";
}
