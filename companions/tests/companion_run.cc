/*
 * Runs a program in a forked child and hands back its status and output. The child sends its
 * standard streams to files in a fresh scratch directory, enters the working directory, adds its
 * environment, drops privileges if asked and becomes the wrapper or the program. The parent
 * meanwhile polls until the child ends or the deadline passes, then reads the files and removes
 * them. Snapshot, for comparing directories before and after a run, shares only the file helpers
 * with this.
 */
#include "companion_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The pointers lead into `strings`, which must outlive them unchanged; execvp needs the closing
// null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void StartChild(const fs::path& directory, const CompanionRun& run,
                             const fs::path& out, const fs::path& err) {
  // Files are opened before chdir and the change of user: a relative stdout_path counts from the
  // test's own directory, and the scratch directory admits only its owner.
  dup2(open("/dev/null", O_RDONLY), 0);
  dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
  if (run.stdout_path == "-") {
    close(1);
  } else {
    const std::string target = run.stdout_path.empty() ? out.string() : run.stdout_path;
    dup2(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
  }
  if (chdir(directory.c_str()) != 0) _exit(126);
  for (const std::string& entry : run.environment) putenv(::strdup(entry.c_str()));
  // The group goes first, since a process that has given up root can no longer change it.
  if (run.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
  std::vector<std::string> command = run.wrapper;
  command.push_back(run.program);
  command.insert(command.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv = Pointers(command);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

CompanionOutcome RunCompanion(const fs::path& directory, const CompanionRun& run) {
  const fs::path caught = MakeScratch();
  const fs::path out = caught / "out";
  const fs::path err = caught / "err";
  const pid_t child = fork();
  if (child == 0) StartChild(directory, run, out, err);
  CompanionOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(run.deadline_seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      kill(child, SIGKILL);
      // Reaps the killed child, so that `status` is set: SIGKILL becomes 128 + 9 = 137.
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadAll(out);
  outcome.err = ReadAll(err);
  fs::remove_all(caught);
  return outcome;
}

Tree Snapshot(const fs::path& directory) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(directory);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = fs::relative(path, directory).string();
    struct stat status {};
    lstat(path.c_str(), &status);
    std::string what;
    if (S_ISLNK(status.st_mode)) {
      what = "-> " + fs::read_symlink(path).string();
    } else if (S_ISDIR(status.st_mode)) {
      what = "dir";
    } else if (S_ISREG(status.st_mode)) {
      what = ReadAll(path);
    } else {
      what = S_ISFIFO(status.st_mode) ? "fifo" : "special";
    }
    // The mode is printed in decimal: 0644 appears as 420.
    tree[name] = what + " mode " + std::to_string(status.st_mode & 07777);
  }
  return tree;
}

fs::path MakeScratch() {
  std::string name = (fs::temp_directory_path() / "companion-run-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  return name;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
