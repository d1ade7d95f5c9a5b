// The command tail and its split on any bytes. A small model, written from the rules for the
// tail rather than from the tool's code, says what each must give; a tail that the model finds
// short of a separator must end the run with failure 5, which is checked in a child because the
// ending leaves the process.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "driver/command_line.h"

namespace {

struct ModelSplit {
  bool complete = false;  // both separators found
  std::string picture;
  std::string top;
  std::string bottom;
};

std::string ModelTail(std::string_view raw) {
  size_t at = 0;
  while (at < raw.size() && raw[at] == ' ') ++at;
  std::string tail;
  for (; at < raw.size() && raw[at] != '\r' && raw[at] != '\0'; ++at) {
    const char c = raw[at];
    tail += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return tail;
}

// Walks the tail once: a name is a run of non-blanks, and only a blank ends it.
ModelSplit SplitModel(std::string_view tail) {
  ModelSplit split;
  size_t at = 0;
  std::string* names[] = {&split.picture, &split.top};
  for (std::string* name : names) {
    while (at < tail.size() && tail[at] == ' ') ++at;
    while (at < tail.size() && tail[at] != ' ') *name += tail[at++];
    if (at == tail.size()) return split;  // no blank after this name
    ++at;
  }
  split.complete = true;
  std::string_view rest = tail.substr(at);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  split.bottom = rest;
  return split;
}

// The exit status of the split run in a child, its report thrown away.
int SplitInChild(const std::string& tail) {
  const pid_t child = ForkChild();
  RequireThat(child >= 0, "fork", std::to_string(errno));
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // A crash of the child shows in its status, not as a finding of the child's own copy of
    // the fuzzer, whose input would not reproduce it in the parent.
    for (int deadly : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) signal(deadly, SIG_DFL);
    // Ends the child with the status the tool chose, before any exit hook of the fuzzer can
    // replace it.
    on_exit([](int status, void*) { _exit(status); }, nullptr);
    SplitRunNames(tail);
    _exit(200);  // the split returned
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string tail = ReadCommandTail(raw);
  RequireThat(tail == ModelTail(raw), "normalised tail", ShowBytes(tail));
  RequireThat(ReadCommandTail(tail) == tail, "normalising twice changes the tail");

  const ModelSplit want = SplitModel(tail);
  if (!want.complete) {
    const int status = SplitInChild(tail);
    RequireThat(status == 5, "a tail short of a separator must end with failure 5",
                ShowBytes(tail) + " ended with " + std::to_string(status));
    return 0;
  }
  const RunNames names = SplitRunNames(tail);
  const std::string detail = ShowBytes(tail) + " gave " + ShowBytes(names.picture) + " " +
                             ShowBytes(names.top) + " " + ShowBytes(names.bottom);
  RequireThat(names.picture == want.picture && names.top == want.top && names.bottom == want.bottom,
              "split names", detail);
  RequireThat(!names.picture.empty() && names.picture.find(' ') == std::string::npos,
              "picture name must be non-empty and hold no blank", detail);
  RequireThat(!names.top.empty() && names.top.find(' ') == std::string::npos,
              "top name must be non-empty and hold no blank", detail);
  RequireThat(names.bottom.empty() || (names.bottom.front() != ' ' && names.bottom.back() != ' '),
              "bottom name must not start or end with a blank", detail);
  return 0;
}
