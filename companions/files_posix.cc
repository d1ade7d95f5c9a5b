// POSIX files for the companion programs. In order: errno texts; reading a file; writing a whole file through
// a temporary one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "companions/files.h"

namespace {

FileFailure Failed(FileProblem problem, int error = 0) { return {problem, error, 0, {}}; }

int OpenForReading(const std::string& path, int flags) {
  int file = -1;
  do {
    file = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  } while (file < 0 && errno == EINTR);
  return file;
}

// Up to bytes.size() bytes from the start; `bytes` ends as long as what was read.
std::optional<FileFailure> ReadInto(int file, std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(file, bytes.data() + done, bytes.size() - done);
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
      return "schreibgeschuetzt";
    case ENOSPC:
    case EDQUOT:
      return "kein Platz mehr";
    case EISDIR:
      return "ist ein Verzeichnis";
    case ENAMETOOLONG:
      return "Name zu lang";
    default:
      return std::strerror(error);
  }
}

// --- reading a file --------------------------------------------------------------------------

std::optional<FileFailure> ReadFileStart(const std::string& path, size_t count,
                                         std::string& bytes) {
  const int file = OpenForReading(path, 0);
  if (file < 0) return Failed(FileProblem::Open, errno);
  struct stat status {};
  if (fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
    return CloseAnd(file, Failed(FileProblem::Directory, EISDIR));
  }
  bytes.assign(count, '\0');
  return CloseAnd(file, ReadInto(file, bytes));
}

std::optional<FileFailure> ReadWholeFile(const std::string& path, int64_t largest,
                                         std::string& bytes) {
  bytes.clear();
  const int file = OpenForReading(path, O_NONBLOCK);
  if (file < 0) return Failed(FileProblem::Open, errno);
  struct stat status {};
  if (fstat(file, &status) != 0) return CloseAnd(file, Failed(FileProblem::Inspect, errno));
  if (!S_ISREG(status.st_mode)) return CloseAnd(file, Failed(FileProblem::NotRegular));
  if (status.st_size > largest) {
    FileFailure failure = Failed(FileProblem::TooLarge);
    failure.size = status.st_size;
    return CloseAnd(file, failure);
  }
  bytes.assign(static_cast<size_t>(status.st_size), '\0');
  std::optional<FileFailure> failure = CloseAnd(file, ReadInto(file, bytes));
  if (failure) bytes.clear();
  return failure;
}

// --- writing a whole file through a temporary one ------------------------------------------

std::optional<FileFailure> ReplaceFile(const std::string& path, std::string_view bytes) {
  const std::string directory = DirectoryOf(path);
  // Hidden and in the same directory, so the rename stays on one file system.
  std::string temporary = directory + "." + path.substr(directory.size()) + ".XXXXXX";
  const int file = mkstemp(temporary.data());
  if (file < 0) return Failed(FileProblem::Create, errno);
  // The temporary file goes, whatever made the write fail.
  const auto abandon = [&](FileProblem problem, int error, bool open) {
    if (open) close(file);
    unlink(temporary.c_str());
    FileFailure failure = Failed(problem, error);
    failure.temporary = temporary;
    return failure;
  };
  // mkstemp grants the owner alone; a bitmap gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(file, 0666 & ~mask) != 0) return abandon(FileProblem::Permissions, errno, true);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(file, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return abandon(FileProblem::Write, errno, true);
    // A write that takes nothing would take nothing again: the disk is full, not busy.
    if (put == 0) return abandon(FileProblem::Write, ENOSPC, true);
    done += static_cast<size_t>(put);
  }
  // EINVAL says only that this file system keeps no sync for the file (some virtual and FUSE
  // ones); the bytes are written all the same and the rename still shows all or nothing.
  // Refusing would make such a file system unusable without making any file safer.
  if (fsync(file) != 0 && errno != EINVAL) return abandon(FileProblem::Write, errno, true);
  if (close(file) != 0) return abandon(FileProblem::Write, errno, false);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    return abandon(FileProblem::Rename, errno, false);
  }
  return std::nullopt;
}
