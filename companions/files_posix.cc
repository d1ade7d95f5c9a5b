// POSIX files for the companion programs and quorvant-card. In order: errno texts; file
// identity; reading a file; writing a whole file through a temporary one.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "companions/endings.h"
#include "companions/files.h"
#include "companions/steps.h"

namespace {

FileFailure Failed(FileProblem problem, int error = 0) { return {problem, error, 0, 0, {}}; }

int OpenForReading(const std::string& path, int flags) {
  int file = -1;
  do {
    file = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  } while (file < 0 && errno == EINTR);
  return file;
}

// Up to bytes.size() bytes from `offset` on; `bytes` ends as long as what was read.
std::optional<FileFailure> ReadInto(int file, std::string& bytes, int64_t offset = 0) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(file, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;  // a signal is not a failure
    if (got < 0) return Failed(FileProblem::Read, errno);
    if (got == 0) break;  // the file ends, or shrank while it was read
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return std::nullopt;
}

// Closes `file` and passes `failure` on, so that every path out of a reader closes once.
std::optional<FileFailure> CloseAnd(int file, std::optional<FileFailure> failure) {
  close(file);
  return failure;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// --- errno texts ----------------------------------------------------------------------------

std::string DescribeSystemError(int error) {
  switch (error) {
    case ENOENT:
      return "nicht gefunden";
    case ENOTDIR:
      return "ein Teil des Pfades ist kein Verzeichnis";
    case EACCES:
    case EPERM:
      return "Zugriff verweigert";
    case EROFS:
      return "schreibgeschützt";
    case ENOSPC:
    case EDQUOT:
      return "kein Platz mehr";
    case EFBIG:
      return "die Datei würde zu groß";
    case EISDIR:
      return "ist ein Verzeichnis";
    case ENAMETOOLONG:
      return "Name zu lang";
    case ELOOP:
      return "zu viele symbolische Verknüpfungen";
    case EMFILE:
    case ENFILE:
      return "zu viele offene Dateien";
    case ENOMEM:
      return "zu wenig Arbeitsspeicher";
    case EIO:
      return "Ein-/Ausgabefehler des Datenträgers";
    case EBUSY:
    case ETXTBSY:
      return "die Datei ist belegt";
    case EXDEV:
      return "liegt auf einem anderen Dateisystem";
    case EAGAIN:
      return "die Datei ist gerade nicht bereit";
    case EEXIST:
      return "gibt es schon";
    case ENOTEMPTY:
      return "das Verzeichnis ist nicht leer";
    case EMLINK:
      return "zu viele Verknüpfungen";
    case ENOEXEC:
      return "kein ausführbares Programm";
    case E2BIG:
      return "die Argumente sind zu lang";
    case EINVAL:
      return "ungültiges Argument";
    default:
      // The system's own text is English; the number alone says as much to whoever looks it up.
      return "Systemfehler " + std::to_string(error);
  }
}

std::string DescribeFileFailure(const std::string& path, const FileFailure& failure) {
  switch (failure.problem) {
    case FileProblem::NotRegular:
      return Quoted(path) + " ist keine gewöhnliche Datei";
    case FileProblem::TooLarge:
      return Quoted(path) + " ist zu groß (" + std::to_string(failure.size) + " Byte, höchstens " +
             std::to_string(failure.limit) + ")";
    case FileProblem::Open:
    case FileProblem::Inspect:
    case FileProblem::Directory:
    case FileProblem::Read:
      return "kann " + Quoted(path) + " nicht lesen: " + DescribeSystemError(failure.error);
    case FileProblem::Create:
    case FileProblem::Permissions:
    case FileProblem::Write:
    case FileProblem::Rename:
      break;
  }
  return "kann " + Quoted(path) + " nicht schreiben: " + DescribeSystemError(failure.error);
}

// --- file identity ---------------------------------------------------------------------------

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// --- reading a file --------------------------------------------------------------------------

namespace {

// Opens a regular file at `path` for reading and learns its length.
std::optional<FileFailure> OpenRegular(const std::string& path, int& file, int64_t& length) {
  file = OpenForReading(path, O_NONBLOCK);
  if (file < 0) return Failed(FileProblem::Open, errno);
  struct stat status {};
  if (fstat(file, &status) != 0) return CloseAnd(file, Failed(FileProblem::Inspect, errno));
  if (S_ISDIR(status.st_mode)) return CloseAnd(file, Failed(FileProblem::Directory, EISDIR));
  if (!S_ISREG(status.st_mode)) return CloseAnd(file, Failed(FileProblem::NotRegular));
  length = status.st_size;
  return std::nullopt;
}

}  // namespace

std::optional<FileFailure> ReadFileStart(const std::string& path, size_t count, std::string& bytes,
                                         int64_t& length) {
  bytes.clear();
  int file = -1;
  if (std::optional<FileFailure> failure = OpenRegular(path, file, length)) return failure;
  bytes.assign(static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(count))), '\0');
  return CloseAnd(file, ReadInto(file, bytes));
}

std::optional<FileFailure> OpenFileForParts(const std::string& path, int64_t largest,
                                            FileForParts& file) {
  file = {};
  int descriptor = -1;
  int64_t length = 0;
  if (std::optional<FileFailure> failure = OpenRegular(path, descriptor, length)) return failure;
  if (length > largest) {
    FileFailure failure = Failed(FileProblem::TooLarge);
    failure.size = length;
    failure.limit = largest;
    return CloseAnd(descriptor, failure);
  }
  file = {descriptor, length};
  return std::nullopt;
}

std::optional<FileFailure> ReadWholeFile(const std::string& path, int64_t largest,
                                         std::string& bytes) {
  bytes.clear();
  FileForParts file;
  if (std::optional<FileFailure> failure = OpenFileForParts(path, largest, file)) return failure;
  bytes.assign(static_cast<size_t>(file.length), '\0');
  std::optional<FileFailure> failure = CloseAnd(file.descriptor, ReadInto(file.descriptor, bytes));
  if (failure) bytes.clear();
  return failure;
}

std::optional<FileFailure> ReadFilePart(const FileForParts& file, int64_t offset, size_t count,
                                        std::string& bytes) {
  bytes.resize(count);  // every byte is read over, or cut off where the file ends
  return ReadInto(file.descriptor, bytes, offset);
}

void CloseFileForParts(FileForParts& file) {
  if (file.descriptor >= 0) close(file.descriptor);
  file = {};
}

// --- the temporary file on an interruption ------------------------------------------------

namespace {

// The temporary file that exists right now, for the signal handler to remove. It is set and
// cleared only while the stopping signals are blocked, so the handler never sees a half name,
// nor the name of a file that mkstemp found taken by someone else.
char pending_temporary[PATH_MAX + 1] = {};
volatile sig_atomic_t temporary_pending = 0;

constexpr int StoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RemoveAndStop(int signal_number) {
  RemovePendingTemporary();
  // The default action then ends the process as the signal would have, status and all.
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Stops the interruptions while it lives; they arrive when it ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : StoppingSignals) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_{};
};

void CatchStoppingSignals() {
  for (int signal_number : StoppingSignals) {
    struct sigaction action {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = RemoveAndStop;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// Makes the temporary file from `name` (a mkstemp template) and records it for the handler.
int CreateTemporary(std::string& name) {
  if (name.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  CatchStoppingSignals();
  const HeldSignals held;
  const int file = mkstemp(name.data());
  if (file >= 0) {
    std::memcpy(pending_temporary, name.c_str(), name.size() + 1);
    temporary_pending = 1;
  }
  return file;
}

// Removes the temporary file, or gives it the output's name; either way it is no longer pending.
int SettleTemporary(const std::string& name, const std::string* output) {
  const HeldSignals held;
  const int result =
      output != nullptr ? rename(name.c_str(), output->c_str()) : unlink(name.c_str());
  const int error = errno;
  if (output == nullptr || result == 0) temporary_pending = 0;
  errno = error;
  return result;
}

}  // namespace

void RemovePendingTemporary() {
  if (temporary_pending != 0) unlink(pending_temporary);
  temporary_pending = 0;
}

// --- writing a whole file through a temporary one ------------------------------------------

std::optional<FileFailure> ReplaceFile(const std::string& path, std::string_view bytes) {
  return ReplaceFileWithPieces(path, std::span<const std::string_view>(&bytes, 1));
}

std::optional<FileFailure> ReplaceFileWithPieces(const std::string& path,
                                                 std::span<const std::string_view> pieces,
                                                 bool durable) {
  const std::string directory = DirectoryOf(path);
  // Hidden and in the same directory, so the rename stays on one file system.
  std::string temporary = directory + "." + path.substr(directory.size()) + ".XXXXXX";
  const int file = CreateTemporary(temporary);
  if (file < 0) return Failed(FileProblem::Create, errno);
  CompanionStep("created");
  // The temporary file goes, whatever made the write fail.
  const auto abandon = [&](FileProblem problem, int error, bool open) {
    if (open) close(file);
    SettleTemporary(temporary, nullptr);
    FileFailure failure = Failed(problem, error);
    failure.temporary = temporary;
    return failure;
  };
  // mkstemp grants the owner alone; a bitmap gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(file, 0666 & ~mask) != 0) return abandon(FileProblem::Permissions, errno, true);
  // The pieces not yet written whole, and how much of the first of them is.
  size_t next = 0;
  size_t done = 0;
  while (next < pieces.size()) {
    if (done == pieces[next].size()) {
      ++next;
      done = 0;
      continue;
    }
    iovec parts[IOV_MAX];
    int count = 0;
    for (size_t i = next; i < pieces.size() && count < IOV_MAX; ++i, ++count) {
      const size_t skip = i == next ? done : 0;
      parts[count].iov_base = const_cast<char*>(pieces[i].data() + skip);
      parts[count].iov_len = pieces[i].size() - skip;
    }
    const ssize_t put = writev(file, parts, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return abandon(FileProblem::Write, errno, true);
    // A write that takes nothing would take nothing again: the disk is full, not busy.
    if (put == 0) return abandon(FileProblem::Write, ENOSPC, true);
    for (auto left = static_cast<size_t>(put); left > 0;) {
      const size_t taken = std::min(left, pieces[next].size() - done);
      done += taken;
      left -= taken;
      if (done == pieces[next].size() && left > 0) {
        ++next;
        done = 0;
      }
    }
    CompanionStep("writing");
  }
  // EINVAL says only that this file system keeps no sync for the file (some virtual and FUSE
  // ones); the bytes are written all the same and the rename still shows all or nothing.
  // Refusing would make such a file system unusable without making any file safer.
  if (durable && fsync(file) != 0 && errno != EINVAL) {
    return abandon(FileProblem::Write, errno, true);
  }
  if (close(file) != 0) return abandon(FileProblem::Write, errno, false);
  CompanionStep("written");
  if (SettleTemporary(temporary, &path) != 0) return abandon(FileProblem::Rename, errno, false);
  CompanionStep("renamed");
  return std::nullopt;
}
