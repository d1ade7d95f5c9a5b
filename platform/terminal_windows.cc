// Windows console. In order: stream kinds and code page; the arguments; standard output; the
// display clear; keys.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/names_windows.h"
#include "platform/terminal.h"

namespace {

bool output_failed = false;

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool IsStandardInputTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool IsStandardOutputTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

// The console shows what it is sent in its output code page: UTF-8 there, else the code page
// 437 bytes, which code page 850, the German console's, shows the same.
bool IsLocaleUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

std::vector<std::string> ReadProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv + (argc > 0 ? 1 : 0), argv + argc};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(NameBytesFromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

void WriteStandardOutput(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty() && !output_failed) {
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), size_t{1} << 20));
    if (!WriteFile(out, bytes.data(), wanted, &put, nullptr) || put == 0) {
      output_failed = true;
      break;
    }
    bytes.remove_prefix(put);
  }
}

bool HasStandardOutputFailed() { return output_failed; }

void WriteStandardError(std::string_view bytes) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min(bytes.size(), size_t{1} << 20));
    if (!WriteFile(error, bytes.data(), wanted, &put, nullptr) || put == 0) return;
    bytes.remove_prefix(put);
  }
}

void ClearTerminalDisplay() {
  // The console's own screen, also when standard output is redirected.
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(screen, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterW(screen, L' ', cells, home, &done);
    FillConsoleOutputAttribute(screen, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(screen, home);
  }
  CloseHandle(screen);  // a display that cannot be cleared is no failure of the run
}

void DiscardTypedAhead() {
  if (IsStandardInputTerminal()) FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}

void WaitForKeyPress() {
  Sleep(200);
  DiscardTypedAhead();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) return;
  // Without processed input Ctrl+C arrives as a key, so a break ends the wait as any key does.
  const DWORD raw =
      saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  if (!SetConsoleMode(in, raw)) return;
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) break;  // the console is gone
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  SetConsoleMode(in, saved);
}
