#include "support/tool_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string MakeHeader(int32_t width, int32_t height, const std::string& pixels) {
  std::string out = "BM";
  PutLittleEndian(out, 1078 + pixels.size(), 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 1078, 4);
  PutLittleEndian(out, 40, 4);
  PutLittleEndian(out, static_cast<uint32_t>(width), 4);
  PutLittleEndian(out, static_cast<uint32_t>(height), 4);
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, 8, 2);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, pixels.size(), 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 256, 4);
  PutLittleEndian(out, 0, 4);
  for (int i = 0; i < 256; ++i) {  // a grey ramp
    out += std::string(3, static_cast<char>(i));
    out += '\0';
  }
  return out + pixels;
}

std::string MakeBitmapRows(int32_t width, const std::vector<std::string>& rows) {
  const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
  std::string pixels;
  for (const std::string& row : rows) {
    if (row.size() != static_cast<size_t>(width)) throw std::logic_error("row width");
    pixels += row + std::string(stride - row.size(), '\0');
  }
  return MakeHeader(width, static_cast<int32_t>(rows.size()), pixels);
}

std::string MakeBitmap(int32_t width, int32_t height, uint8_t index) {
  std::vector<std::string> rows(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), static_cast<char>(index)));
  return MakeBitmapRows(width, rows);
}

fs::path MakeScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "quorvant-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

void WriteFiles(const fs::path& directory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream(directory / name, std::ios::binary) << bytes;
  }
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Files ListFiles(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadBytes(entry.path());
  }
  return files;
}

ToolResult RunTool(const fs::path& directory, const std::vector<std::string>& args,
                   const ToolOptions& options) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> command = options.wrapper;
  command.push_back(options.build == ToolOptions::Build::Uncached          ? UNCACHED_TOOL_PATH
                    : options.build == ToolOptions::Build::CachedWithSteps ? STEPS_TOOL_PATH
                                                                           : TOOL_PATH);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  environment.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal: the display clear has nowhere to go
    int in = open(options.stdin_path.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(pipe_ends[1], 1);
    close(pipe_ends[0]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (options.wrapper.empty()) {
      execve(argv[0], argv.data(), envp.data());
    } else {
      execvpe(argv[0], argv.data(), envp.data());
    }
    _exit(127);
  }
  close(pipe_ends[1]);
  ToolResult result;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.out.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string MaskAddressLine(const std::string& out) {
  static const std::string Marker = "an Adresse ";
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::string masked = out;
  for (size_t at = masked.find(Marker); at != std::string::npos; at = masked.find(Marker, at + 1)) {
    const size_t digits = at + Marker.size();
    if (digits + 9 > masked.size() || masked[digits + 4] != ':') continue;
    bool hex = true;
    for (size_t i = 0; i < 9; ++i) hex = hex && (i == 4 || is_hex(masked[digits + i]));
    if (hex) masked.replace(digits + 5, 4, "LLLL");
  }
  return masked;
}

const std::string BannerBytes =
    "Quorvant - Texte in BMP einfuegen.\r\n"
    "von den Quorvant-Autoren, Version 1.00 vom 26.09.2004\r\n"
    "Siehe auch https://quorvant.example.org/\r\n"
    "\r\n";

std::string FailureBytes(const std::string& text, const std::string& subsystem) {
  return "\r\n" + text + " in Zeile Keine Zeilennummer in Modul QUORVANT an Adresse " + subsystem +
         ":LLLL\r\n";
}

std::string StopBytes(const std::string& subsystem) {
  return "\r\n" + FailureBytes("STOP", subsystem);
}
