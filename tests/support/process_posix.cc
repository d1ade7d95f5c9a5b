// Running the tool on POSIX: fork and execve, a scratch directory from mkdtemp, names as bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/tool_run.h"

const bool PosixSystem = true;

fs::path MakeScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "quorvant-test-XXXXXX").string();
  // mkdtemp replaces the six X in place with a unique ending, so the string it changed is the path
  // to return.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

fs::path PathOfName(const fs::path& directory, const std::string& name) { return directory / name; }

std::string NameOfPath(const fs::path& path) { return path.filename().string(); }

void MakeFifo(const fs::path& path) {
  if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
}

// Runs one command to its end and collects its standard output; standard error stays that of the
// test process. The output is read to its end before waitpid, because a child blocked on a full
// pipe would never exit.
ToolResult RunTool(const fs::path& directory, const std::vector<std::string>& args,
                   const ToolOptions& options) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  // The wrapper's words come first, so the wrapper is the program started and receives the tool's
  // path as an argument.
  std::vector<std::string> command = options.wrapper;
  command.push_back(options.build == ToolOptions::Build::Uncached          ? UNCACHED_TOOL_PATH
                    : options.build == ToolOptions::Build::CachedWithSteps ? STEPS_TOOL_PATH
                                                                           : TOOL_PATH);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into `command`, which must not change from here until the exec.
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  // The child sees only the entries from the options and this PATH, nothing of the test's own
  // environment.
  environment.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal: the display clear has nowhere to go
    // Opened before the chdir, so a relative path counts from the test's directory.
    int in = open(options.stdin_path.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(pipe_ends[1], 1);
    close(pipe_ends[0]);
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // test process.
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (options.wrapper.empty()) {
      execve(argv[0], argv.data(), envp.data());
    } else {
      execvpe(argv[0], argv.data(), envp.data());
    }
    _exit(127);
  }
  // While the parent held this write end open, the read loop would never see the end of the pipe.
  close(pipe_ends[1]);
  ToolResult result;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.out.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A run ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
