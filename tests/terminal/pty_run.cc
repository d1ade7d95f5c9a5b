/*
 * Forks the tool onto a new pseudo-terminal and drives it from the controlling side, with all
 * state of a run kept in one TerminalRun. A test starts the run, may then read up to a marker,
 * wait for the key mode and type, and calls Finish to collect the rest of the output and the exit
 * status. The terminal stays open after that, so that its settings can still be compared, until
 * CloseTerminal. One deadline, fixed at the start, bounds the terminal reads and the wait for a
 * key.
 */
#include "terminal/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Clamped at 0, since poll takes a negative timeout as no limit at all.
int MillisecondsLeft(const TerminalRun& run) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      run.deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One read from the terminal; false at its end (the tool gone) or at the deadline.
bool ReadSome(TerminalRun& run) {
  pollfd ready{run.terminal, POLLIN, 0};
  const int left = MillisecondsLeft(run);
  // A hang-up wakes poll although only POLLIN is asked for; the read below then fails and reports
  // the end.
  if (left == 0 || poll(&ready, 1, left) <= 0) {
    // The clock is read again because poll also returns here on an error, and only a passed
    // deadline counts as a timeout.
    run.timed_out = left == 0 || MillisecondsLeft(run) == 0;
    return false;
  }
  char buffer[4096];
  const ssize_t got = read(run.terminal, buffer, sizeof buffer);
  if (got <= 0) return false;  // EIO once every slave descriptor is closed
  run.screen.append(buffer, static_cast<size_t>(got));
  return true;
}

// A pseudo-terminal's own default settings, with output processing off: otherwise the
// terminal turns each LF into CR LF and the report's CR LF arrives as CR CR LF.
termios RawOutputSettings() {
  int controller = -1;
  int device = -1;
  if (openpty(&controller, &device, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty");
  }
  termios settings{};
  tcgetattr(device, &settings);
  close(device);
  close(controller);
  settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
  return settings;
}

}  // namespace

TerminalRun StartOnTerminal(const fs::path& directory, const std::vector<std::string>& args,
                            Stream input, Stream output, std::chrono::seconds limit) {
  TerminalRun run;
  run.settings = RawOutputSettings();
  run.deadline = std::chrono::steady_clock::now() + limit;
  int pipe_ends[2] = {-1, -1};
  if (output == Stream::Redirected && pipe(pipe_ends) != 0) throw std::runtime_error("pipe");

  const RunPlan plan = MakeRunPlan(ToolPath(ToolOptions::Build::Shipped), directory, args);
  std::vector<std::string> command = CommandOf(plan);
  std::vector<std::string> environment = EnvironmentOf(plan);
  // These pointers lead into `command` and `environment`, so both must stay alive and unchanged
  // until the child's exec.
  std::vector<char*> argv = PointersTo(command);
  std::vector<char*> envp = PointersTo(environment);

  winsize size{};
  size.ws_row = 40;
  size.ws_col = 132;  // wider than the tool's screen: its 80 columns are its own
  termios settings = run.settings;
  // forkpty applies the settings to the new terminal in the child, before the tool starts.
  run.child = forkpty(&run.terminal, nullptr, &settings, &size);
  if (run.child < 0) throw std::runtime_error("forkpty");
  if (run.child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (input == Stream::Redirected) {
      const int nothing = open("/dev/null", O_RDONLY);
      dup2(nothing, STDIN_FILENO);
      close(nothing);
    }
    if (output == Stream::Redirected) {
      dup2(pipe_ends[1], STDOUT_FILENO);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
    }
    execvpe(argv[0], argv.data(), envp.data());  // a launcher may be named without a path
    _exit(127);
  }
  if (output == Stream::Redirected) {
    // The parent gives up its own write end, or the read loop in Finish would never see the end of
    // the pipe.
    close(pipe_ends[1]);
    run.output_pipe = pipe_ends[0];
  }
  return run;
}

bool ReadUntil(TerminalRun& run, std::string_view marker) {
  while (run.screen.find(marker) == std::string::npos) {
    if (!ReadSome(run)) return false;
  }
  return true;
}

bool WaitUntilKeyAwaited(TerminalRun& run) {
  for (;;) {
    termios now{};
    if (tcgetattr(run.terminal, &now) == 0 && (now.c_lflag & ICANON) == 0 &&
        (now.c_lflag & ECHO) == 0) {
      return true;
    }
    if (MillisecondsLeft(run) == 0) {
      run.timed_out = true;
      return false;
    }
    // Nothing here announces a change of settings, so they are looked at every 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Type(TerminalRun& run, std::string_view keys) {
  if (write(run.terminal, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("write to terminal");
  }
}

bool IsRunning(TerminalRun& run) {
  // WNOHANG gives 0 while the child lives. Once the child is collected its pid is gone, so `ended`
  // keeps this call and Finish from waiting for it again; the status stays in `wait_status`.
  if (!run.ended && waitpid(run.child, &run.wait_status, WNOHANG) == run.child) run.ended = true;
  return !run.ended;
}

int Finish(TerminalRun& run) {
  // Drained before the wait, since a tool blocked on a full terminal buffer could not exit.
  while (ReadSome(run)) {
  }
  if (!run.ended) {
    // The kill must precede the blocking waitpid, or a hung tool would hang the test too.
    if (MillisecondsLeft(run) == 0) {
      run.timed_out = true;
      kill(run.child, SIGKILL);
    }
    waitpid(run.child, &run.wait_status, 0);
    run.ended = true;
  }
  const int status = run.wait_status;
  if (run.output_pipe >= 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(run.output_pipe, buffer, sizeof buffer)) > 0) {
      run.out.append(buffer, static_cast<size_t>(got));
    }
    close(run.output_pipe);
    run.output_pipe = -1;
  }
  // Checked last, so that a run past its deadline is still collected and its pipe closed.
  if (run.timed_out) return -1;
  // Death by SIGINT (2) gives 130, the same number as a tool that exits with 130 itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CloseTerminal(TerminalRun& run) {
  if (run.terminal >= 0) close(run.terminal);
  run.terminal = -1;
}

bool SameSettings(const termios& a, const termios& b) {
  // Compared member by member, as one memcmp over the whole struct could also take in padding
  // bytes.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
