// Running the real tool in a scratch directory, and the small bitmaps the tests feed it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // file name -> exact bytes

// A valid 8-bit bitmap: 54-byte header, 256-entry palette, rows padded to 4, all pixels `index`.
std::string MakeBitmap(int32_t width, int32_t height, uint8_t index);

// The same with the stored rows given (row 0 at the bottom), each exactly `width` bytes.
std::string MakeBitmapRows(int32_t width, const std::vector<std::string>& rows);

// A bitmap header (and palette) claiming any size, with `pixels` bytes after it.
std::string MakeHeader(int32_t width, int32_t height, const std::string& pixels = "");

// --- what differs between POSIX and Windows (process_posix.cc, process_windows.cc) ----------

// Whether FIFOs and POSIX programs such as prlimit and sh are there; the cases that need them
// are skipped elsewhere, with that reason.
extern const bool PosixSystem;

// A fresh directory under the system's temporary directory.
fs::path MakeScratchDirectory();

// The file `name` in `directory`, the name's bytes read as the tool reads a name it is given.
fs::path PathOfName(const fs::path& directory, const std::string& name);

// The bytes of a path's last component, as the tool would show that name.
std::string NameOfPath(const fs::path& path);

void MakeFifo(const fs::path& path);

// --- the same everywhere ----------------------------------------------------------------------

void WriteFiles(const fs::path& directory, const Files& files);
std::string ReadBytes(const fs::path& path);

// Every regular file directly in `directory` with its bytes.
Files ListFiles(const fs::path& directory);

struct ToolResult {
  int status = -1;  // exit status, or 128 + N after signal N
  std::string out;  // standard output, exact bytes
};

struct ToolOptions {
  std::vector<std::string> environment = {"LC_ALL=C"};
  std::string stdin_path = "/dev/null";
  // Extra prefix run before the tool, such as {"prlimit", "--fsize=2000", "--"}.
  std::vector<std::string> wrapper;
  // Test builds of the tool: reads and writes straight to the files, or cached; both raise a
  // user break at the walk step given in QUORVANT_TEST_BREAK_AT_STEP.
  enum class Build { Shipped, Uncached, CachedWithSteps } build = Build::Shipped;
};

// Runs the tool with `args` in `directory`, standard output through a pipe, without a shell
// (per system, as above).
ToolResult RunTool(const fs::path& directory, const std::vector<std::string>& args,
                   const ToolOptions& options = {});

// Replaces the four line digits of every code address "an Adresse SSSS:LLLL" with "LLLL" after
// checking that they are uppercase hex; a malformed address is left as it is, so it fails.
std::string MaskAddressLine(const std::string& out);

// The exact report bytes the tests compare against, written from the tool's texts.
extern const std::string BannerBytes;

// "\r\n<text> in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse SSSS:LLLL\r\n" with the
// subsystem digits given and the line masked.
std::string FailureBytes(const std::string& text, const std::string& subsystem);

// "\r\n\r\nSTOP in ... an Adresse SSSS:LLLL\r\n"
std::string StopBytes(const std::string& subsystem);
