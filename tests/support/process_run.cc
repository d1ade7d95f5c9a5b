/*
 * Runs a list of plans as child processes, several at a time, and returns their outputs, statuses
 * and durations in the order of the plans. RunAll drives it all from one loop: it fills free
 * places through StartChild, polls the pipes, sends interrupts, enforces deadlines and collects
 * the finished children. A Child holds the state of one running process and carries the index that
 * ties it to its plan and outcome. The command line and environment are put together from the plan
 * just before the spawn.
 */
#include "support/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  // Stays -1 when the program could not be started; such a child still goes through the loop and
  // ends with status 127.
  pid_t pid = -1;
  // The read ends of the two pipes; -1 marks one that has been closed.
  int out = -1;
  int err = -1;
  Clock::time_point started;
  Clock::time_point deadline;
  // Index into both the plans and the outcomes, since children finish in any order.
  size_t plan = 0;
  bool interrupted = false;
};

// posix_spawn, not fork: copying a sanitized test process for every run costs more than the
// run itself. A machine short of processes or memory for a moment is no finding: retried.
pid_t Spawn(std::vector<std::string> command, std::vector<std::string> environment,
            const posix_spawn_file_actions_t& actions, const posix_spawnattr_t& attributes) {
  // The pointers refer into this function's own copies of the strings, which stay in place over
  // all attempts.
  std::vector<char*> argv = PointersTo(command);
  std::vector<char*> envp = PointersTo(environment);
  for (int attempt = 0;; ++attempt) {
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (error == 0) return pid;
    // Fifty pauses of 100 ms make about 5 seconds before giving up; any other error, such as a
    // missing program, returns at once.
    if ((error != EAGAIN && error != ENOMEM) || attempt == 50) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Child StartChild(const RunPlan& plan, size_t index) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these ends out of other programs the test process starts. A sibling
  // holding a write end would delay the end of this child's output. The copies made by dup2 below
  // do not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added: standard input is opened before the change of
  // directory, so a relative path counts from the test's directory, and the pipes are duplicated
  // before everything from 3 up is closed.
  posix_spawn_file_actions_addopen(&actions, 0, plan.stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // only the standard streams go along
  posix_spawn_file_actions_addchdir_np(&actions, plan.directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals stay ignored across an exec. Without the reset, a test process that ignores
  // SIGINT would pass that on, and the interrupt sent by RunAll could go unnoticed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);  // a tool that forgets to ignore it must show as killed
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The set of blocked signals is inherited too, so the child starts with none blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A session of its own: no controlling terminal, and a process group to kill at the deadline.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  Child child;
  // Taken before the spawn, so pauses for retries count towards both the deadline and the reported
  // seconds.
  child.started = Clock::now();
  child.deadline =
      child.started + std::chrono::milliseconds(static_cast<int64_t>(plan.deadline_seconds * 1000));
  child.plan = index;
  child.pid = Spawn(CommandOf(plan), EnvironmentOf(plan), actions, attributes);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must give up its write ends, or the pipes never reach their end. After a failed
  // spawn this closes the last ones, and RunAll sees the end at once.
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  return child;
}

// Reads what is there; false once the pipe is at its end.
bool Drain(int& fd, std::string& into) {
  char buffer[8192];
  // One read per call, so that a talkative child does not hold up the others; what remains is
  // picked up after the next poll.
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<size_t>(got));
    return true;
  }
  // A signal interrupted the read before any data came; the pipe is still open.
  if (got < 0 && errno == EINTR) return true;
  close(fd);
  // `fd` refers to the child's own field, so this also takes the pipe out of later polls.
  fd = -1;
  return false;
}

}  // namespace

std::vector<RunOutcome> RunAll(const std::vector<RunPlan>& plans) {
  // Between 2 and 8 children at once; hardware_concurrency may return 0 when it does not know,
  // which gives 2.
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
    // The wait ends after 20 ms even without output, so the deadlines of silent children are still
    // checked.
    if (!polled.empty()) poll(polled.data(), polled.size(), 20);
    for (auto it = running.begin(); it != running.end();) {
      Child& child = *it;
      RunOutcome& outcome = outcomes[child.plan];
      for (const pollfd& entry : polled) {
        // Any event counts, not just POLLIN: a pipe whose writers are gone may report only
        // POLLHUP, and Drain has to run to see its end.
        if (entry.revents == 0) continue;
        if (entry.fd == child.out && child.out >= 0) Drain(child.out, outcome.out);
        if (entry.fd == child.err && child.err >= 0) Drain(child.err, outcome.err);
      }
      // Searched in all the output so far, so a marker split over two reads is found. The
      // interrupt is sent once, and only to the spawned process, not to its group.
      const std::string& marker = plans[child.plan].interrupt_when_out_holds;
      if (!marker.empty() && !child.interrupted && child.pid > 0 &&
          outcome.out.find(marker) != std::string::npos) {
        kill(child.pid, SIGINT);
        child.interrupted = true;
      }
      if (Clock::now() > child.deadline && !outcome.timed_out) {
        outcome.timed_out = true;
        // The negative number addresses the process group, which has the child's pid because the
        // child leads its own session. Programs started by a wrapper die with it.
        if (child.pid > 0) kill(-child.pid, SIGKILL);
      }
      if (child.out >= 0 || child.err >= 0) {
        // Before the deadline, a child stays in the list until both pipes have ended. After it,
        // the pipes are closed unread, since a process that left the group could hold them open.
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
      // erase returns the next child, so this path does not advance `it`; `child` must not be used
      // after it.
      it = running.erase(it);
    }
  }
  return outcomes;
}

RunPlan MakeRunPlan(const std::string& tool, const fs::path& directory,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
  RunPlan plan;
  plan.tool = tool;
  plan.directory = directory;
  plan.args = args;
  plan.environment = environment;
  // Only the launcher comes from the environment here; a wrapper is left for the caller to set.
  plan.launcher = LauncherFromEnvironment();
  return plan;
}

RunOutcome RunOne(const RunPlan& plan) { return RunAll({plan}).front(); }

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

std::vector<std::string> CommandOf(const RunPlan& plan) {
  std::vector<std::string> command;
  if (plan.unprivileged) {
    // Placed outermost, so the wrapper, the launcher and the tool all run without privileges. The
    // "--" ends setpriv's own options, and the words after it form the command.
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  command.insert(command.end(), plan.wrapper.begin(), plan.wrapper.end());
  command.insert(command.end(), plan.launcher.begin(), plan.launcher.end());
  command.push_back(plan.tool);
  command.insert(command.end(), plan.args.begin(), plan.args.end());
  return command;
}

std::vector<std::string> EnvironmentOf(const RunPlan& plan) {
  std::vector<std::string> environment = plan.base_environment;
  // The plan's entries follow the base and nothing is merged: a name set in both appears twice.
  environment.insert(environment.end(), plan.environment.begin(), plan.environment.end());
  return environment;
}

// The result borrows from `strings`, which must outlive it unchanged. The closing null is the end
// mark the exec family expects, present even for an empty list.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& entry : strings) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

namespace {

std::vector<std::string> WordsOfVariable(const char* name) {
  std::vector<std::string> words;
  const char* value = std::getenv(name);
  // Splits at white space only, with no quoting: "nice -n 5" gives three words, and a path with a
  // blank would be torn apart. An unset variable gives none, like an empty one.
  std::istringstream split(value != nullptr ? value : "");
  for (std::string word; split >> word;) words.push_back(word);
  return words;
}

}  // namespace

std::vector<std::string> WrapperFromEnvironment() {
  return WordsOfVariable("QUORVANT_TEST_WRAPPER");
}

std::vector<std::string> LauncherFromEnvironment() {
  return WordsOfVariable("QUORVANT_TEST_LAUNCHER");
}
