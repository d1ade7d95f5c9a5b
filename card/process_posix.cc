// The POSIX side of quorvant-card's needs, in this order: children and the stop, break signals,
// terminal and machine, files and folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "card/process.h"
#include "companions/files.h"

extern char** environ;

namespace {

std::mutex children_lock;
std::set<pid_t> running_children;  // guarded by children_lock
bool stopping = false;             // guarded by children_lock

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::vector<char*> PointersOf(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes to their ends, whichever has something, so neither child output can fill.
void DrainPipes(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        into[i]->append(buffer, static_cast<size_t>(got));
        continue;
      }
      fds[i].fd = -1;  // end of output, or an error that ends it just the same
      --open_count;
    }
  }
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& directory,
                     const std::vector<std::string>& extra_environment) {
  ChildResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.err = "keine Pipe: " + DescribeSystemError(errno);
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.err = "keine Pipe: " + DescribeSystemError(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = MergeEnvironment(extra_environment);
  std::vector<char*> argv = PointersOf(argv_strings);
  std::vector<char*> envp = PointersOf(env_strings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults = BreakSignals();
  sigemptyset(&none);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // setsid: without a controlling terminal a child cannot clear the screen under
  // the progress bar or wait for a key, and Ctrl+C reaches the batch, which ends the children.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  int spawn_error = 0;
  {
    // Spawning under the lock: a stop either comes before (no child) or sees the new child.
    std::lock_guard<std::mutex> guard(children_lock);
    if (!stopping) {
      spawn_error =
          posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
      if (spawn_error == 0) running_children.insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid > 0) DrainPipes(out_pipe[0], err_pipe[0], result.out, result.err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (pid <= 0) {
    if (spawn_error != 0)
      result.err = program + " startet nicht: " + DescribeSystemError(spawn_error);
    return result;
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> guard(children_lock);
    running_children.erase(pid);
  }
  result.started = true;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void StopAllChildren() {
  std::lock_guard<std::mutex> guard(children_lock);
  stopping = true;
  for (pid_t pid : running_children) kill(pid, SIGTERM);
}

bool IsStopping() {
  std::lock_guard<std::mutex> guard(children_lock);
  return stopping;
}

void HoldBreakSignals() {
  const sigset_t set = BreakSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A reader that went away shows as a failed write, not as a silent death.
  signal(SIGPIPE, SIG_IGN);
}

bool WaitForBreak(int milliseconds) {
  const sigset_t set = BreakSignals();
  const timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

bool IsTerminal(int descriptor) { return isatty(descriptor) == 1; }

int TerminalColumns(int descriptor) {
  winsize size{};
  if (ioctl(descriptor, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int CountProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

std::optional<int64_t> AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  int64_t kibibytes = 0;
  std::string unit;
  while (meminfo >> name >> kibibytes >> unit) {
    if (name == "MemAvailable:") return kibibytes * 1024;
  }
  return std::nullopt;
}

std::string OwnProgramFolder() {
  std::error_code error;
  const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : own.parent_path().string();
}

bool IsRunnable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsPlainFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string MakePrivateFolder(const std::string& inside, std::string& error) {
  std::string pattern = inside + "/.quorvant-card-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    const int number = errno;
    error = "kein Arbeitsordner in " + inside + ": " + DescribeSystemError(number);
    return "";
  }
  return pattern;
}

void RemovePrivateFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

PlaceOutcome PlaceFile(const std::string& from, const std::string& to, bool replace,
                       std::string& error) {
  if (replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return PlaceOutcome::Placed;
    error = DescribeSystemError(errno);
    return PlaceOutcome::Failed;
  }
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return PlaceOutcome::Placed;
  }
  if (errno == EEXIST) return PlaceOutcome::Exists;
  if (errno != EINVAL && errno != ENOSYS) {
    error = DescribeSystemError(errno);
    return PlaceOutcome::Failed;
  }
  // A file system without the no-replace rename: a hard link refuses an existing name too.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return PlaceOutcome::Exists;
    error = DescribeSystemError(errno);
    return PlaceOutcome::Failed;
  }
  unlink(from.c_str());
  return PlaceOutcome::Placed;
}

bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = DescribeSystemError(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing would take nothing again: the disk is full, not busy.
      error = DescribeSystemError(put < 0 ? errno : ENOSPC);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // The result is renamed into place next; it must be on the disk before its name is.
  if (fsync(fd) != 0 && errno != EINVAL) {
    error = DescribeSystemError(errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    error = DescribeSystemError(errno);
    return false;
  }
  return true;
}

bool SyncFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL)) {
    error = DescribeSystemError(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}
