// The real tool on a pseudo-terminal of its own, with a deadline after which it is killed.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/tool_run.h"

enum class Stream { Terminal, Redirected };

struct TerminalRun {
  pid_t child = -1;
  int terminal = -1;     // the controlling side of the pseudo-terminal
  int output_pipe = -1;  // standard output, when it is redirected
  termios settings{};    // the terminal's settings as the tool found them
  std::string screen;    // every byte that reached the terminal so far
  std::string out;       // redirected standard output, read at the end
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;
  bool ended = false;  // the tool's end was already collected
  int wait_status = 0;
};

// Starts the tool in `directory` on a fresh terminal (132 columns, output processing off) with
// LC_ALL=C; each standard stream is the terminal or redirected (/dev/null in, a pipe out).
TerminalRun StartOnTerminal(const fs::path& directory, const std::vector<std::string>& args,
                            Stream input, Stream output,
                            std::chrono::seconds limit = std::chrono::seconds(20));

// Reads until the screen holds `marker`; false when the terminal closes or the deadline passes.
bool ReadUntil(TerminalRun& run, std::string_view marker);

// Waits until the terminal is in non-canonical, no-echo mode: the tool waits for a key.
bool WaitUntilKeyAwaited(TerminalRun& run);

// Types `keys` on the terminal.
void Type(TerminalRun& run, std::string_view keys);

// Whether the tool is still running.
bool IsRunning(TerminalRun& run);

// Reads everything up to the tool's end and returns its exit status (128 + N after signal N);
// past the deadline the tool is killed and -1 returned.
int Finish(TerminalRun& run);

// Closes the controlling side; after Finish, once the settings have been looked at.
void CloseTerminal(TerminalRun& run);

// Whether two terminal settings are the same in every flag and control character.
bool SameSettings(const termios& a, const termios& b);
