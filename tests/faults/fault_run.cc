#include "fault_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  Clock::time_point started;
  Clock::time_point deadline;
  size_t plan = 0;
};

Child StartChild(const RunSpec& plan, size_t index) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> command;
  if (plan.unprivileged) {
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  command.insert(command.end(), plan.wrapper.begin(), plan.wrapper.end());
  command.push_back(plan.tool);
  command.insert(command.end(), plan.args.begin(), plan.args.end());
  std::vector<char*> argv;
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  environment.insert(environment.end(), plan.environment.begin(), plan.environment.end());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // posix_spawn, not fork: copying a sanitized test process for every run costs more than the
  // run itself.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // only the standard streams go along
  posix_spawn_file_actions_addchdir_np(&actions, plan.directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);  // a tool that forgets to ignore it must show as killed
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A session of its own: no controlling terminal, and a process group to kill at the deadline.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  Child child;
  child.started = Clock::now();
  child.deadline =
      child.started + std::chrono::milliseconds(static_cast<int64_t>(plan.deadline_seconds * 1000));
  child.plan = index;
  if (posix_spawnp(&child.pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  return child;
}

// Reads what is there; false once the pipe is at its end.
bool Drain(int& fd, std::string& into) {
  char buffer[8192];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && errno == EINTR) return true;
  close(fd);
  fd = -1;
  return false;
}

}  // namespace

std::vector<RunOutcome> RunAll(const std::vector<RunSpec>& plans) {
  const size_t parallel =
      std::max<size_t>(2, std::min<size_t>(8, std::thread::hardware_concurrency()));
  std::vector<RunOutcome> outcomes(plans.size());
  std::vector<Child> running;
  size_t next = 0;
  while (next < plans.size() || !running.empty()) {
    while (next < plans.size() && running.size() < parallel) {
      running.push_back(StartChild(plans[next], next));
      ++next;
    }
    std::vector<pollfd> polled;
    for (const Child& child : running) {
      if (child.out >= 0) polled.push_back({child.out, POLLIN, 0});
      if (child.err >= 0) polled.push_back({child.err, POLLIN, 0});
    }
    if (!polled.empty()) poll(polled.data(), polled.size(), 20);
    for (auto it = running.begin(); it != running.end();) {
      Child& child = *it;
      RunOutcome& outcome = outcomes[child.plan];
      for (const pollfd& entry : polled) {
        if (entry.revents == 0) continue;
        if (entry.fd == child.out && child.out >= 0) Drain(child.out, outcome.out);
        if (entry.fd == child.err && child.err >= 0) Drain(child.err, outcome.err);
      }
      if (Clock::now() > child.deadline && !outcome.timed_out) {
        outcome.timed_out = true;
        if (child.pid > 0) kill(-child.pid, SIGKILL);
      }
      if (child.out >= 0 || child.err >= 0) {
        if (!outcome.timed_out) {
          ++it;
          continue;
        }
        if (child.out >= 0) close(child.out);
        if (child.err >= 0) close(child.err);
      }
      int status = 127 << 8;  // as a shell reports a program it could not start
      if (child.pid > 0) waitpid(child.pid, &status, 0);
      outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      outcome.seconds = std::chrono::duration<double>(Clock::now() - child.started).count();
      it = running.erase(it);
    }
  }
  return outcomes;
}

RunSpec MakeRunSpec(const std::string& tool, const fs::path& directory,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
  RunSpec plan;
  plan.tool = tool;
  plan.directory = directory;
  plan.args = args;
  plan.environment = environment;
  return plan;
}

RunOutcome RunOne(const RunSpec& plan) { return RunAll({plan}).front(); }

std::vector<std::string> ShimEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment = {"LD_PRELOAD=" + FaultShim};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

std::vector<LoggedCall> ReadCallLog(const fs::path& log) {
  std::vector<LoggedCall> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LoggedCall call;
    fields >> call.seq >> call.kind >> call.index;
    std::getline(fields >> std::ws, call.detail);
    calls.push_back(call);
  }
  return calls;
}

std::map<std::string, EntryState> SnapshotDirectory(const fs::path& directory) {
  std::map<std::string, EntryState> entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat status {};
    EntryState state;
    if (lstat(entry.path().c_str(), &status) == 0) {
      state.regular = S_ISREG(status.st_mode);
      state.mtime_ns = int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
      if (state.regular) state.bytes = ReadBytes(entry.path());
    }
    entries[entry.path().filename().string()] = state;
  }
  return entries;
}

void WriteDatedFiles(const fs::path& directory, const Files& files) {
  WriteFiles(directory, files);
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  for (const auto& [name, bytes] : files) {
    utimensat(AT_FDCWD, (directory / name).c_str(), old, 0);
  }
}

std::vector<int64_t> InkPositions(const std::vector<std::string>& rows, int64_t picture_width,
                                  int64_t x, int64_t y) {
  std::vector<int64_t> ink;
  if (rows.empty() || rows[0].empty()) return ink;
  const char key = rows[0][0];
  const int64_t stride = (picture_width + 3) / 4 * 4;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c] == key) continue;
      const int64_t offset = 1078 + (y + static_cast<int64_t>(r)) * stride + x +
                             static_cast<int64_t>(c);  // 0-based picture row and column
      ink.push_back(offset + 1);
    }
  }
  return ink;
}

std::string ApplyInk(std::string bytes, const std::vector<int64_t>& ink, size_t count) {
  for (size_t i = 0; i < count && i < ink.size(); ++i) {
    const auto at = static_cast<size_t>(ink[i] - 1);
    if (bytes.size() <= at) bytes.resize(at + 1, '\0');
    bytes[at] = '\0';
  }
  return bytes;
}

std::string FailureTextOf(int number) {
  switch (number) {
    case 6:
      return "\x9A"
             "berlauf";
    case 7:
      return "Speicherkapazit\x84t reicht nicht aus";
    case 52:
      return "Falscher Dateiname oder Dateinummer";
    case 53:
      return "Datei nicht gefunden";
    case 57:
      return "Ger\x84te-E/A-Fehler";
    case 61:
      return "Diskette/Festplatte voll";
    case 64:
      return "Unzul\x84ssiger Dateiname";
    case 67:
      return "Zu viele Dateien";
    case 68:
      return "Ger\x84t nicht verf\x81gbar";
    case 70:
      return "Zugriff nicht gestattet";
    case 75:
      return "Pfad-/Datei-Zugriffsfehler";
    case 76:
      return "Pfad nicht gefunden";
    default:
      return "?";
  }
}

std::string FailureReport(int number, char subsystem_digit) {
  return FailureBytes(FailureTextOf(number), std::string("000") + subsystem_digit);
}

bool EndsWithFailureReport(const std::string& out, const std::string& full, int number) {
  const std::string masked = MaskAddressLine(out);
  for (char digit = '1'; digit <= '6'; ++digit) {
    const std::string report = FailureReport(number, digit);
    if (masked.size() < report.size()) continue;
    const size_t cut = masked.size() - report.size();
    if (masked.compare(cut, report.size(), report) == 0 &&
        full.compare(0, cut, masked, 0, cut) == 0 && cut <= full.size()) {
      return true;
    }
  }
  return false;
}

std::string ErrnoName(int error) {
  switch (error) {
    case ENOSPC:
      return "ENOSPC";
    case EDQUOT:
      return "EDQUOT";
    case EFBIG:
      return "EFBIG";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case EROFS:
      return "EROFS";
    case EAGAIN:
      return "EAGAIN";
    case EIO:
      return "EIO";
    case EMFILE:
      return "EMFILE";
    case ENOMEM:
      return "ENOMEM";
    case EXDEV:
      return "EXDEV";
    default:
      return std::to_string(error);
  }
}
