// POSIX console. In order: stream kinds and locale; the arguments; standard output; the display
// clear; keys.
#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace {
bool output_failed = false;
}

bool IsStandardInputTerminal() { return isatty(STDIN_FILENO) == 1; }
bool IsStandardOutputTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {

// Whether a locale name such as "de_DE.UTF-8@euro" names the UTF-8 codeset.
bool NamesUtf8Codeset(std::string_view locale) {
  const size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = locale.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string lowered(codeset);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered == "utf-8" || lowered == "utf8";
}

}  // namespace

// A locale that cannot be set (not installed, or no memory for it) still says in its name which
// character set the user's terminal expects: the first of the variables the C library consults.
bool IsLocaleUtf8() {
  if (setlocale(LC_CTYPE, "") == nullptr) {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') return NamesUtf8Codeset(value);
    }
    return false;
  }
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  setlocale(LC_CTYPE, "C");  // only the character set was wanted; everything else stays C
  return utf8;
}

std::vector<std::string> ReadProgramArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

void WriteStandardOutput(std::string_view bytes) {
  while (!bytes.empty() && !output_failed) {
    ssize_t put = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      output_failed = true;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

bool HasStandardOutputFailed() { return output_failed; }

void WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

void ClearTerminalDisplay() {
  int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (terminal < 0) return;
  static constexpr char Clear[] = "\x1b[H\x1b[2J";
  ssize_t ignored = write(terminal, Clear, sizeof Clear - 1);
  (void)ignored;  // a display that cannot be cleared is no failure of the run
  close(terminal);
}

void DiscardTypedAhead() {
  if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}

void WaitForKeyPress() {
  timespec pause{0, 200'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  DiscardTypedAhead();
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  char key = 0;
  ssize_t got = read(STDIN_FILENO, &key, 1);  // a key, a break or a vanished terminal all end it
  (void)got;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
