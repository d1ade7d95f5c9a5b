// quorvant-starter [--hold FILE] [--code-page N] PROGRAM ARGS...: starts PROGRAM with the
// same standard streams and exits with its status, meanwhile holding FILE open without sharing,
// as another program may, or with the output code page of the console it shares set to N.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// Between quotes; backslashes doubled only where a quote follows them.
std::wstring Quoted(const wchar_t* argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t* c = argument; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(*c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += *c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The streams as given, before a console of our own could replace them.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE held = INVALID_HANDLE_VALUE;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    if (std::wcscmp(argv[first], L"--hold") == 0) {
      held = CreateFileW(argv[first + 1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (held == INVALID_HANDLE_VALUE) return 121;
    } else if (std::wcscmp(argv[first], L"--code-page") == 0) {
      if (!SetConsoleOutputCP(static_cast<UINT>(std::wcstoul(argv[first + 1], nullptr, 10)))) {
        return 123;
      }
    } else {
      break;
    }
  }
  if (first >= argc) return 120;
  std::wstring command_line;
  for (int i = first; i < argc; ++i) command_line += (i > first ? L" " : L"") + Quoted(argv[i]);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[first], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 124;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return static_cast<int>(status);
}
