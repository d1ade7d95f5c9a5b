// Running the tool on Windows: CreateProcessW without a console, the arguments quoted as the
// tool's CommandLineToArgvW splits them, a scratch directory under the temporary directory, and
// names in the OEM code page, the one the tool reads its names in when it has no console.
#include <windows.h>

#include <stdexcept>

#include "support/tool_run.h"

const bool PosixSystem = false;

namespace {

std::wstring WideOfBytes(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int length = static_cast<int>(bytes.size());
  std::wstring wide(static_cast<size_t>(length), L'\0');  // one wide character per OEM byte
  const int made = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, wide.data(), length);
  wide.resize(static_cast<size_t>(made));
  return wide;
}

std::string BytesOfWide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_OEMCP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, wide.data(), length, bytes.data(), needed, nullptr, nullptr);
  return bytes;
}

// Between quotes; backslashes are doubled only where a quote follows them.
std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Taken while the current directory is still the one the test started in.
const fs::path& ToolPath() {
  static const fs::path path = fs::absolute(TOOL_PATH);
  return path;
}

HANDLE OpenNullDevice() {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherited, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

fs::path MakeScratchDirectory() {
  static unsigned next = 0;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    const fs::path candidate = base / ("quorvant-test-" + std::to_string(GetCurrentProcessId()) +
                                       "-" + std::to_string(next++));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("CreateDirectoryW");
  }
}

fs::path PathOfName(const fs::path& directory, const std::string& name) {
  return directory / WideOfBytes(name);
}

std::string NameOfPath(const fs::path& path) { return BytesOfWide(path.filename().wstring()); }

void MakeFifo(const fs::path&) { throw std::logic_error("Windows has no FIFOs"); }

ToolResult RunTool(const fs::path& directory, const std::vector<std::string>& args,
                   const ToolOptions& options) {
  if (options.build != ToolOptions::Build::Shipped || !options.wrapper.empty()) {
    throw std::logic_error("Windows runs the shipped tool alone");
  }
  // The tool reads no environment on Windows: the child inherits the test's.
  std::wstring command_line = QuoteArgument(ToolPath().wstring());
  for (const std::string& arg : args) command_line += L" " + QuoteArgument(WideOfBytes(arg));

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) throw std::runtime_error("CreatePipe");
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_device = OpenNullDevice();
  if (options.stdin_path != "/dev/null") throw std::logic_error("standard input is NUL here");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = write_end;
  startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  // No console, as the POSIX runs have no controlling terminal: the display clear goes nowhere.
  const BOOL started =
      CreateProcessW(ToolPath().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS, nullptr, directory.c_str(), &startup, &process);
  CloseHandle(write_end);
  CloseHandle(null_device);
  if (!started) {
    CloseHandle(read_end);
    throw std::runtime_error("CreateProcessW");
  }
  ToolResult result;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    result.out.append(buffer, got);
  }
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.status = static_cast<int>(status);
  return result;
}
