// A fault-injection library for the tests, loaded into the tool with LD_PRELOAD. It stands in
// front of the file calls the tool makes on the files of a run and, as the environment asks,
// logs each call, fails one of them with a chosen errno, fails every write that reaches a chosen
// position of a chosen file, or raises SIGINT at a chosen call. Without its variables it only
// passes calls through.
//
//   FAULT_LOG=path          one line per counted call: "<seq> <kind> <n> <detail>"
//   FAULT_CALL=kind:n:errno the n-th call of that kind fails with errno (numeric)
//   FAULT_ALWAYS=kind:errno every call of that kind fails with errno
//   FAULT_WRITE_AT=name:position:errno
//                           every write into the file of that base name (ASCII case ignored)
//                           that reaches the 1-based position fails; one that starts before it
//                           is cut short there, as a file-size limit does
//   FAULT_BREAK=kind:n      SIGINT is raised at the start of the n-th call of that kind
//   FAULT_ON_CLOSE=name:n:action
//                           right after the n-th close of a descriptor opened under that base
//                           name (ASCII case ignored), the world changes under the name, in the
//                           current directory: "grow" appends 17 KiB to the file, "link=T"
//                           puts a symbolic link to T in its place
//
// Kinds: open, read, write, copy, truncate, fstat, close, unlink, and any (every counted call).
// Counted are opens and unlinks of paths outside /dev, /proc and /sys, and the descriptor calls
// on descriptors such an open returned. Only direct calls are seen, not what stdio does inside
// the C library, and a static binary ignores the library altogether.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind {
  KindOpen,
  KindRead,
  KindWrite,
  KindCopy,
  KindTruncate,
  KindFstat,
  KindClose,
  KindUnlink,
  KindAny,
  KindCount
};

constexpr const char* KindNames[KindCount] = {"open",  "read",  "write",  "copy", "truncate",
                                              "fstat", "close", "unlink", "any"};

constexpr int TrackedLimit = 1024;
constexpr size_t NameLimit = 256;

struct FdRecord {
  bool tracked = false;
  char name[NameLimit] = {};  // base name as opened
};

struct ShimState {
  bool ready = false;
  int log = -1;
  long counts[KindCount] = {};
  int fail_kind = -1;
  long fail_index = 0;
  int fail_errno = 0;
  int always_errno[KindCount] = {};
  bool write_at = false;
  char write_at_name[NameLimit] = {};
  long long write_at_position = 0;
  int write_at_errno = 0;
  int break_kind = -1;
  long break_index = 0;
  bool on_close = false;
  char on_close_name[NameLimit] = {};
  long on_close_index = 0;
  long on_close_count = 0;
  char on_close_action[NameLimit] = {};
  FdRecord fds[TrackedLimit];
};

ShimState state;

int KindFromName(const char* text, size_t length) {
  for (int kind = 0; kind < KindCount; ++kind) {
    if (std::strlen(KindNames[kind]) == length && std::strncmp(KindNames[kind], text, length) == 0)
      return kind;
  }
  return -1;
}

// "kind:rest" -> kind, and `rest` points after the colon.
int ParseKind(const char* value, const char** rest) {
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) return -1;
  *rest = colon + 1;
  return KindFromName(value, static_cast<size_t>(colon - value));
}

// "name:number..." from the variable: the name into `name`, the number into `number`; returns
// what follows the number, or nullptr when the variable is unset or malformed.
const char* ParseNameAndNumber(const char* variable, char (&name)[NameLimit], long long* number) {
  const char* value = getenv(variable);
  if (value == nullptr) return nullptr;
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr || static_cast<size_t>(colon - value) >= NameLimit) return nullptr;
  std::memcpy(name, value, static_cast<size_t>(colon - value));
  char* after = nullptr;
  *number = std::strtoll(colon + 1, &after, 10);
  return after;
}

void ReadSettings() {
  if (const char* path = getenv("FAULT_LOG")) {
    state.log = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  const char* rest = nullptr;
  if (const char* value = getenv("FAULT_CALL")) {
    state.fail_kind = ParseKind(value, &rest);
    if (state.fail_kind >= 0) {
      char* after = nullptr;
      state.fail_index = std::strtol(rest, &after, 10);
      state.fail_errno = *after == ':' ? static_cast<int>(std::strtol(after + 1, nullptr, 10)) : 0;
    }
  }
  if (const char* value = getenv("FAULT_ALWAYS")) {
    // A comma-separated list of kind:errno.
    const char* at = value;
    while (*at != '\0') {
      int kind = ParseKind(at, &rest);
      if (kind < 0) break;
      char* after = nullptr;
      state.always_errno[kind] = static_cast<int>(std::strtol(rest, &after, 10));
      at = *after == ',' ? after + 1 : after;
    }
  }
  if (const char* after =
          ParseNameAndNumber("FAULT_WRITE_AT", state.write_at_name, &state.write_at_position)) {
    state.write_at_errno =
        *after == ':' ? static_cast<int>(std::strtol(after + 1, nullptr, 10)) : ENOSPC;
    state.write_at = true;
  }
  long long on_close_index = 0;
  if (const char* after =
          ParseNameAndNumber("FAULT_ON_CLOSE", state.on_close_name, &on_close_index)) {
    state.on_close_index = static_cast<long>(on_close_index);
    if (*after == ':') std::snprintf(state.on_close_action, NameLimit, "%s", after + 1);
    state.on_close = true;
  }
  if (const char* value = getenv("FAULT_BREAK")) {
    state.break_kind = ParseKind(value, &rest);
    state.break_index = std::strtol(rest, nullptr, 10);
  }
  state.ready = true;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool IsTracked(int fd) { return fd >= 0 && fd < TrackedLimit && state.fds[fd].tracked; }

bool IsSystemPath(const char* path) {
  return std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/proc/", 6) == 0 ||
         std::strncmp(path, "/sys/", 5) == 0;
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

void Track(int fd, const char* path) {
  if (fd < 0 || fd >= TrackedLimit) return;
  state.fds[fd].tracked = true;
  std::snprintf(state.fds[fd].name, NameLimit, "%s", BaseName(path));
}

void Log(long seq, Kind kind, long index, const char* format, ...) {
  if (state.log < 0) return;
  char line[600];
  int used = std::snprintf(line, sizeof line, "%ld %s %ld ", seq, KindNames[kind], index);
  va_list arguments;
  va_start(arguments, format);
  used += std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, arguments);
  va_end(arguments);
  if (used > static_cast<int>(sizeof line) - 2) used = static_cast<int>(sizeof line) - 2;
  line[used++] = '\n';
  syscall(SYS_write, state.log, line, static_cast<size_t>(used));
}

// Counts the call, logs it, raises the break it was asked for and says which errno it must fail
// with (0 to let it through).
int Enter(Kind kind, const char* format, ...) {
  if (!state.ready) ReadSettings();
  const long seq = ++state.counts[KindAny];
  const long index = ++state.counts[kind];
  if (state.log >= 0) {
    char detail[500];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    Log(seq, kind, index, "%s", detail);
  }
  if ((state.break_kind == kind && state.break_index == index) ||
      (state.break_kind == KindAny && state.break_index == seq)) {
    raise(SIGINT);
  }
  if (state.always_errno[kind] != 0) return state.always_errno[kind];
  if ((state.fail_kind == kind && state.fail_index == index) ||
      (state.fail_kind == KindAny && state.fail_index == seq)) {
    return state.fail_errno;
  }
  return 0;
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 0x20) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 0x20) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// How many of `count` bytes written at 0-based `offset` into `fd` may go through: all of them,
// fewer (cut at the fault position), or -1 when the write must fail.
long long AllowedWrite(int fd, long long offset, size_t count) {
  if (!state.write_at || !IsTracked(fd) ||
      !EqualIgnoringAsciiCase(state.fds[fd].name, state.write_at_name)) {
    return static_cast<long long>(count);
  }
  const long long limit = state.write_at_position - 1;  // first 0-based offset refused
  if (count == 0) return 0;
  if (offset >= limit) return -1;
  return offset + static_cast<long long>(count) > limit ? limit - offset
                                                        : static_cast<long long>(count);
}

long long CurrentOffset(int fd) {
  return static_cast<long long>(syscall(SYS_lseek, fd, 0, SEEK_CUR));
}

// A copy from the end of its source moves nothing, so no limit can refuse it.
size_t SourceLeft(int in, const off_t* in_offset, size_t count) {
  struct stat status {};
  if (syscall(SYS_fstat, in, &status) != 0 || !S_ISREG(status.st_mode)) return count;
  const long long at =
      in_offset != nullptr ? static_cast<long long>(*in_offset) : CurrentOffset(in);
  const long long left = static_cast<long long>(status.st_size) - at;
  if (left <= 0) return 0;
  return static_cast<size_t>(left) < count ? static_cast<size_t>(left) : count;
}

int OpenCommon(const char* real_name, int directory, const char* path, int flags, mode_t mode,
               bool at) {
  using OpenFunction = int (*)(const char*, int, ...);
  using OpenAtFunction = int (*)(int, const char*, int, ...);
  const bool counted = path != nullptr && !IsSystemPath(path);
  if (counted) {
    int error = Enter(KindOpen, "%s%s %s",
                      (flags & O_ACCMODE) == O_RDWR     ? "rw"
                      : (flags & O_ACCMODE) == O_WRONLY ? "wo"
                                                        : "ro",
                      (flags & O_CREAT) != 0 ? "+create" : "", path);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  int fd = at ? Real<OpenAtFunction>(real_name)(directory, path, flags, mode)
              : Real<OpenFunction>(real_name)(path, flags, mode);
  if (counted && fd >= 0) Track(fd, path);
  return fd;
}

mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// What another process does to `name` meanwhile, through the kernel directly, so that none of it
// is counted or logged as the tool's.
void ChangeWorld(const char* name, const char* action) {
  const int saved = errno;
  if (std::strcmp(action, "grow") == 0) {
    const int fd =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, name, O_WRONLY | O_APPEND | O_CLOEXEC, 0));
    char block[1024];
    std::memset(block, 'x', sizeof block);
    for (int i = 0; fd >= 0 && i < 17; ++i) syscall(SYS_write, fd, block, sizeof block);
    if (fd >= 0) syscall(SYS_close, fd);
  } else if (std::strncmp(action, "link=", 5) == 0) {
    char temporary[NameLimit + 16];
    std::snprintf(temporary, sizeof temporary, "%s.swap", name);
    syscall(SYS_symlinkat, action + 5, AT_FDCWD, temporary);
    syscall(SYS_renameat, AT_FDCWD, temporary, AT_FDCWD, name);
  }
  errno = saved;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("open", AT_FDCWD, path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("open64", AT_FDCWD, path, flags, mode, false);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("openat", directory, path, flags, mode, true);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("openat64", directory, path, flags, mode, true);
}

#define SHIM_PREAD(symbol)                                                                 \
  ssize_t symbol(int fd, void* into, size_t count, off_t offset) {                         \
    if (IsTracked(fd)) {                                                                   \
      int error = Enter(KindRead, "%s %lld %zu", state.fds[fd].name,                       \
                        static_cast<long long>(offset), count);                            \
      if (error != 0) {                                                                    \
        errno = error;                                                                     \
        return -1;                                                                         \
      }                                                                                    \
    }                                                                                      \
    return Real<ssize_t (*)(int, void*, size_t, off_t)>(#symbol)(fd, into, count, offset); \
  }
SHIM_PREAD(pread)
SHIM_PREAD(pread64)

#define SHIM_PWRITE(symbol)                                                                      \
  ssize_t symbol(int fd, const void* from, size_t count, off_t offset) {                         \
    if (IsTracked(fd)) {                                                                         \
      int error = Enter(KindWrite, "%s %lld %zu", state.fds[fd].name,                            \
                        static_cast<long long>(offset), count);                                  \
      long long allowed = AllowedWrite(fd, offset, count);                                       \
      if (error == 0 && allowed < 0) error = state.write_at_errno;                               \
      if (error != 0) {                                                                          \
        errno = error;                                                                           \
        return -1;                                                                               \
      }                                                                                          \
      count = static_cast<size_t>(allowed);                                                      \
    }                                                                                            \
    return Real<ssize_t (*)(int, const void*, size_t, off_t)>(#symbol)(fd, from, count, offset); \
  }
SHIM_PWRITE(pwrite)
SHIM_PWRITE(pwrite64)

ssize_t read(int fd, void* into, size_t count) {
  if (IsTracked(fd)) {
    int error = Enter(KindRead, "%s - %zu", state.fds[fd].name, count);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return Real<ssize_t (*)(int, void*, size_t)>("read")(fd, into, count);
}

ssize_t write(int fd, const void* from, size_t count) {
  if (IsTracked(fd)) {
    int error = Enter(KindWrite, "%s - %zu", state.fds[fd].name, count);
    long long allowed = AllowedWrite(fd, CurrentOffset(fd), count);
    if (error == 0 && allowed < 0) error = state.write_at_errno;
    if (error != 0) {
      errno = error;
      return -1;
    }
    count = static_cast<size_t>(allowed);
  }
  return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, from, count);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t count,
                        unsigned int flags) {
  if (IsTracked(in) || IsTracked(out)) {
    int error = Enter(KindCopy, "copy_file_range %s %s", IsTracked(in) ? state.fds[in].name : "-",
                      IsTracked(out) ? state.fds[out].name : "-");
    long long at = out_offset != nullptr ? static_cast<long long>(*out_offset) : CurrentOffset(out);
    long long allowed = AllowedWrite(out, at, SourceLeft(in, in_offset, count));
    if (error == 0 && allowed < 0) error = state.write_at_errno;
    if (error != 0) {
      errno = error;
      return -1;
    }
    count = static_cast<size_t>(allowed);
  }
  using Function = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int);
  return Real<Function>("copy_file_range")(in, in_offset, out, out_offset, count, flags);
}

#define SHIM_SENDFILE(symbol)                                                                   \
  ssize_t symbol(int out, int in, off_t* offset, size_t count) {                                \
    if (IsTracked(in) || IsTracked(out)) {                                                      \
      int error = Enter(KindCopy, "sendfile %s %s", IsTracked(in) ? state.fds[in].name : "-",   \
                        IsTracked(out) ? state.fds[out].name : "-");                            \
      long long allowed = AllowedWrite(out, CurrentOffset(out), SourceLeft(in, offset, count)); \
      if (error == 0 && allowed < 0) error = state.write_at_errno;                              \
      if (error != 0) {                                                                         \
        errno = error;                                                                          \
        return -1;                                                                              \
      }                                                                                         \
      count = static_cast<size_t>(allowed);                                                     \
    }                                                                                           \
    return Real<ssize_t (*)(int, int, off_t*, size_t)>(#symbol)(out, in, offset, count);        \
  }
SHIM_SENDFILE(sendfile)
SHIM_SENDFILE(sendfile64)

#define SHIM_FTRUNCATE(symbol)                                                                \
  int symbol(int fd, off_t length) {                                                          \
    if (IsTracked(fd)) {                                                                      \
      int error =                                                                             \
          Enter(KindTruncate, "%s %lld", state.fds[fd].name, static_cast<long long>(length)); \
      if (error != 0) {                                                                       \
        errno = error;                                                                        \
        return -1;                                                                            \
      }                                                                                       \
    }                                                                                         \
    return Real<int (*)(int, off_t)>(#symbol)(fd, length);                                    \
  }
SHIM_FTRUNCATE(ftruncate)
SHIM_FTRUNCATE(ftruncate64)

#define SHIM_FSTAT(symbol, record)                                  \
  int symbol(int fd, struct record* status) {                       \
    if (IsTracked(fd)) {                                            \
      int error = Enter(KindFstat, "%s", state.fds[fd].name);       \
      if (error != 0) {                                             \
        errno = error;                                              \
        return -1;                                                  \
      }                                                             \
    }                                                               \
    return Real<int (*)(int, struct record*)>(#symbol)(fd, status); \
  }
SHIM_FSTAT(fstat, stat)
SHIM_FSTAT(fstat64, stat64)

int close(int fd) {
  int error = 0;
  bool change_world = false;
  char name[NameLimit] = {};
  if (IsTracked(fd)) {
    error = Enter(KindClose, "%s", state.fds[fd].name);
    state.fds[fd].tracked = false;
    std::memcpy(name, state.fds[fd].name, NameLimit);
    change_world = state.on_close && EqualIgnoringAsciiCase(name, state.on_close_name) &&
                   ++state.on_close_count == state.on_close_index;
  }
  // The descriptor is released even when close reports a failure, as Linux does.
  int result = Real<int (*)(int)>("close")(fd);
  if (change_world) ChangeWorld(name, state.on_close_action);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return result;
}

int unlink(const char* path) {
  if (!IsSystemPath(path)) {
    int error = Enter(KindUnlink, "%s", path);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return Real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int directory, const char* path, int flags) {
  if (!IsSystemPath(path)) {
    int error = Enter(KindUnlink, "%s", path);
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return Real<int (*)(int, const char*, int)>("unlinkat")(directory, path, flags);
}

}  // extern "C"
