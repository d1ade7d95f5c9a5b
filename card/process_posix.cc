// The POSIX side of quorvant-card's needs, in this order: children and the stop, break signals,
// terminal and machine, files and folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "card/options.h"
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// What the child does between fork and exec, all of it prepared before the fork: only plain
// system calls here, since another thread may have held the allocator's lock at the fork.
struct ChildStart {
  const char* program;
  char** argv;
  char** envp;
  const char* directory;
  int out;  // the pipes' write ends
  int err;
  int report;  // close-on-exec; takes errno when the start fails
  pid_t card;  // the card's pid, taken before the fork
  rlimit address_space;
  bool limit_address_space;
};

[[noreturn]] void StartChild(const ChildStart& start) {
  // The card ignores SIGPIPE and SIGXFSZ and blocks the break signals; all of that survives
  // exec, and the child is to meet them as any program does.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    sigaction(signal_number, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // setsid: a process group of its own, which the card ends whole; and without a controlling
  // terminal a child cannot clear the screen under the progress bar or wait for a key, and
  // Ctrl+C reaches the batch, which ends the children.
  int failed = setsid() < 0;
  // Ends with the card, even by kill -9; a card already gone before this is seen by its pid.
  failed = failed || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0;
  if (!failed && getppid() != start.card) _exit(127);
  failed = failed || (start.limit_address_space && setrlimit(RLIMIT_AS, &start.address_space) != 0);
  // Close-on-exec: only its copy as standard input goes on to the program.
  const int nothing = failed ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);
  failed = failed || nothing < 0 || dup2(nothing, 0) < 0 || dup2(start.out, 1) < 0 ||
           dup2(start.err, 2) < 0 || chdir(start.directory) != 0;
  if (!failed) execve(start.program, start.argv, start.envp);
  const int error = errno;
  ssize_t ignored = write(start.report, &error, sizeof error);
  (void)ignored;  // without the report the card still sees the status 127 below
  _exit(127);
}

// Waits for both pipes' ends; at `deadline` the child's whole group is killed and the rest read.
bool DrainUntil(pid_t group, std::chrono::steady_clock::time_point deadline, int out_fd, int err_fd,
                std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open_count = 2;
  bool timed_out = false;
  char buffer[65536];
  while (open_count > 0) {
    int wait = -1;
    if (!timed_out && deadline != std::chrono::steady_clock::time_point::max()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000000));
    }
    const int ready = poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      kill(-group, SIGKILL);
      timed_out = true;
      continue;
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
  return timed_out;
}

void ClosePipe(int pipe[2]) {
  close(pipe[0]);
  close(pipe[1]);
}

}  // namespace

bool LimitsAddressSpace() { return !Sanitized; }

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& directory,
                     const std::vector<std::string>& extra_environment, const ChildLimits& limits) {
  ChildResult result;
  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.err = "keine Pipe: " + DescribeSystemError(errno);
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.err = "keine Pipe: " + DescribeSystemError(errno);
    ClosePipe(out_pipe);
    return result;
  }
  if (pipe2(report_pipe, O_CLOEXEC) != 0) {
    result.err = "keine Pipe: " + DescribeSystemError(errno);
    ClosePipe(out_pipe);
    ClosePipe(err_pipe);
    return result;
  }
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = MergeEnvironment(extra_environment);
  std::vector<char*> argv = PointersOf(argv_strings);
  std::vector<char*> envp = PointersOf(env_strings);
  ChildStart start{program.c_str(),
                   argv.data(),
                   envp.data(),
                   directory.c_str(),
                   out_pipe[1],
                   err_pipe[1],
                   report_pipe[1],
                   getpid(),
                   {},
                   false};
  if (limits.address_space > 0 && !Sanitized) {
    start.address_space.rlim_cur = static_cast<rlim_t>(limits.address_space);
    start.address_space.rlim_max = static_cast<rlim_t>(limits.address_space);
    start.limit_address_space = true;
  }

  pid_t pid = -1;
  int start_error = 0;
  {
    // Starting under the lock: a stop either comes before (no child) or sees the new child.
    std::lock_guard<std::mutex> guard(children_lock);
    if (!stopping) {
      pid = fork();
      if (pid == 0) StartChild(start);
      if (pid < 0) start_error = errno;
      if (pid > 0) running_children.insert(pid);
    }
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report_pipe[1]);
  if (pid > 0) {
    // The report pipe closes at exec; a number on it is why the child did not get there.
    ssize_t got = 0;
    int error = 0;
    do {
      got = read(report_pipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof error) start_error = error;
  }
  close(report_pipe[0]);
  if (pid > 0 && start_error == 0) {
    result.timed_out =
        DrainUntil(pid, limits.deadline, out_pipe[0], err_pipe[0], result.out, result.err);
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> guard(children_lock);
    running_children.erase(pid);
  }
  if (pid <= 0 || start_error != 0) {
    if (start_error != 0) {
      result.err = program + " startet nicht: " + DescribeSystemError(start_error);
    }
    return result;
  }
  result.started = true;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void StopAllChildren() {
  std::lock_guard<std::mutex> guard(children_lock);
  stopping = true;
  // A child that has not yet made its own group gets the signal alone; it holds it blocked, as
  // the card does, until it resets its signals before exec.
  for (pid_t pid : running_children) {
    if (kill(-pid, SIGTERM) != 0) kill(pid, SIGTERM);
  }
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

int CountJobsDescriptorsAllow() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return LargestJobCount;
  }
  // A job holds its folder's lock and three pipes (six ends) while its child starts, and reads a
  // file now and then; the card keeps its standard streams and a few of its own besides.
  constexpr rlim_t PerJob = 8, Kept = 24;
  if (files.rlim_cur <= Kept + PerJob) return 1;
  return static_cast<int>(std::min<rlim_t>((files.rlim_cur - Kept) / PerJob, LargestJobCount));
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

namespace {

constexpr char FolderPrefix[] = ".quorvant-card-";

}  // namespace

PrivateFolder MakePrivateFolder(const std::string& inside, std::string& error) {
  // A run that sweeps stale folders may lock a new one before its maker does, and remove it;
  // the maker, once it holds the lock, sees a folder that is gone and makes another.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string pattern = inside + "/" + FolderPrefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      const int number = errno;
      error = "kein Arbeitsordner in " + inside + ": " + DescribeSystemError(number);
      return {};
    }
    const int lock = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (lock < 0 || flock(lock, LOCK_EX) != 0 || fstat(lock, &info) != 0) {
      const int number = errno;
      if (lock >= 0) close(lock);
      rmdir(pattern.c_str());
      error = "kein Arbeitsordner in " + inside + ": " + DescribeSystemError(number);
      return {};
    }
    if (info.st_nlink > 0) return {pattern, lock};
    close(lock);
  }
  error = "kein Arbeitsordner in " + inside + ": " + DescribeSystemError(EEXIST);
  return {};
}

void RemovePrivateFolder(PrivateFolder& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder.path, ignored);
  if (folder.lock >= 0) close(folder.lock);
  folder = {};
}

void RemoveStaleFolders(const std::string& inside) {
  std::error_code error;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(inside, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(FolderPrefix, 0) != 0 || name.size() != sizeof FolderPrefix - 1 + 6) continue;
    const int lock = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) continue;
    struct stat info {};
    // Only this user's, and only one whose maker is gone: a live run holds its folder's lock.
    if (fstat(lock, &info) == 0 && info.st_uid == geteuid() &&
        flock(lock, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
    close(lock);
  }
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
