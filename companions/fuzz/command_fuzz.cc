// The companions' whole command path under one fuzz entry point: the first byte picks a command
// line of quorvant-picture or quorvant-text, the rest is the file it reads (the picture to
// convert, to check or to fit, or the font). Each run goes from the arguments to the written
// output, and must end in one of the three statuses, with a stampable bitmap on success and
// nothing at all, not even a temporary file, otherwise; the input file never changes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "companions/classic_bmp.h"
#include "companions/endings.h"
#include "companions/steps.h"
#include "picture/command.h"
#include "text/command.h"

namespace fs = std::filesystem;

namespace {

// Every ending throws instead of ending the process, from before the first command on.
void ThrowEnd(int status) { throw CompanionEnd{status}; }
constexpr CompanionStepHooks Hooks = {nullptr, ThrowEnd};
[[maybe_unused]] const bool installed = (companion_step_hooks = &Hooks, true);

struct Command {
  bool picture;
  std::vector<std::string> args;  // "IN" stands for the input file
  bool writes = true;             // false for --check, which writes nothing
};

const Command Commands[] = {
    {true, {"IN", "aus.bmp"}},
    {true, {"--max-width", "7", "--max-height", "5", "IN", "aus.bmp"}},
    {true, {"--ink", "auto", "--no-dither", "IN", "aus.bmp"}},
    {true, {"--check", "IN"}, false},
    {false, {"--fit", "IN", "Hallo", "aus.bmp"}},
    {false, {"--fit", "IN", "--size", "9", "Grüße", "aus.bmp"}},
    {false, {"--font-file", "IN", "--size", "12", "Ä", "aus.bmp"}},
};

// Made once and kept to the very end (never destroyed), so that the removal at exit finds it.
const fs::path& Directory() {
  static const fs::path* const directory = [] {
    std::string name = (fs::temp_directory_path() / "companion-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    auto* path = new fs::path(name);
    std::atexit([] { fs::remove_all(Directory()); });
    return path;
  }();
  return *directory;
}

int RunCommand(const Command& command) {
  std::vector<std::string> words = {command.picture ? "quorvant-picture" : "quorvant-text"};
  for (const std::string& arg : command.args) {
    words.push_back(arg == "IN" ? (Directory() / "eingabe").string() : arg);
  }
  if (words.back() == "aus.bmp") words.back() = (Directory() / "aus.bmp").string();
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  try {
    if (command.picture) {
      RunPicture(static_cast<int>(words.size()), argv.data());
    } else {
      RunText(static_cast<int>(words.size()), argv.data());
    }
  } catch (const CompanionEnd& end) {
    return end.status;
  }
  return 0;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Command& command = Commands[data[0] % std::size(Commands)];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::ofstream(Directory() / "eingabe", std::ios::binary) << input;
  const int status = RunCommand(command);

  if (status != 0 && status != 1 && status != 2) __builtin_trap();
  if (ReadAll(Directory() / "eingabe") != input) __builtin_trap();
  const bool written = fs::exists(Directory() / "aus.bmp");
  if (written != (status == 0 && command.writes)) __builtin_trap();
  if (written) {
    const std::string bitmap = ReadAll(Directory() / "aus.bmp");
    if (!CheckClassicLayout(bitmap, static_cast<int64_t>(bitmap.size())).empty()) {
      __builtin_trap();
    }
    fs::remove(Directory() / "aus.bmp");
  }
  // Nothing else may stay behind, least of all a temporary file.
  for (const auto& entry : fs::directory_iterator(Directory())) {
    if (entry.path().filename() != "eingabe") __builtin_trap();
  }
  return 0;
}
