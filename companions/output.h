// The one file a companion program writes, and what it must never be: a companion replaces a
// file only when the user named it as the output, its name ends as its kind asks, and nothing but
// a file the program could have written itself (an 8-bit BMP in the classic layout, a PPM, or an
// empty file) stands there already, unless the user asks for that with --force.
#pragma once

#include <string>
#include <vector>

// Another file named on the command line, with the word that names its role in a message.
struct NamedFile {
  std::string role;  // "EINGABE", "--fit", ...
  std::string path;
};

// What is written, which decides the name's ending and what may stand there already: a classic
// BMP (.bmp) replaces a classic BMP; a PPM (.ppm) a PPM; a photo (.png, .jpg or .jpeg) only an
// empty file, since it cannot be told from the user's own photos.
enum class OutputKind { ClassicBmp, Ppm, Photo };

struct OutputRequest {
  std::string path;
  std::vector<NamedFile> named;  // every other file on the command line
  bool force = false;            // an existing file of another kind may be replaced
  std::string swap_hint;  // added when the name lacks its ending; "" when nothing looks swapped
  OutputKind kind = OutputKind::ClassicBmp;
};

// Why `request.path` may not be written, or "" when it may. Files are compared by identity, so
// a link or another spelling of an input counts as that input. Devices, FIFOs, directories and
// write-protected files are never replaced; --force does not change that.
std::string RefuseOutput(const OutputRequest& request);

// Whether the name ends in ".bmp", in any case.
bool NamesBmp(const std::string& path);

// Whether the name ends in `ending` (".ppm"), in any case.
bool EndsWithInAnyCase(const std::string& path, const std::string& ending);

// Whether something stands at `path` (a link counts even when it leads nowhere).
bool Exists(const std::string& path);
