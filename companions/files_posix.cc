// POSIX files for the companion programs. In order: errno texts; reading a regular file;
// writing a whole file through a temporary one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "companions/endings.h"
#include "companions/files.h"

// --- errno texts --------------------------------------------------------------------------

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
    case EISDIR:
      return "ist ein Verzeichnis";
    case ENAMETOOLONG:
      return "Name zu lang";
    default:
      return std::strerror(error);
  }
}

namespace {

[[noreturn]] void EndWithFileError(const char* verb, const std::string& path, int error) {
  EndWithError("kann \"" + path + "\" nicht " + verb + ": " + DescribeSystemError(error));
}

[[noreturn]] void EndWithReadError(int file, const std::string& path, int error) {
  close(file);
  EndWithFileError("lesen", path, error);
}

// At most `largest` bytes of a regular file; with `whole`, a longer file is refused.
std::string ReadRegularFile(const std::string& path, int64_t largest, bool whole) {
  int file = -1;
  do {
    // Without blocking, so that a FIFO cannot hold the run before its kind is checked.
    file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  if (file < 0) EndWithFileError("lesen", path, errno);
  struct stat status {};
  if (fstat(file, &status) != 0) EndWithReadError(file, path, errno);
  if (!S_ISREG(status.st_mode)) {
    close(file);
    EndWithError("\"" + path + "\" ist keine gewöhnliche Datei");
  }
  if (whole && status.st_size > largest) {
    close(file);
    EndWithError("\"" + path + "\" ist zu groß (" + std::to_string(status.st_size) +
                 " Byte, höchstens " + std::to_string(largest) + ")");
  }
  std::string bytes(static_cast<size_t>(std::min<int64_t>(largest, status.st_size)), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(file, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;  // a signal is not a failure
    if (got < 0) EndWithReadError(file, path, errno);
    if (got == 0) break;  // the file shrank while it was read
    done += static_cast<size_t>(got);
  }
  close(file);
  bytes.resize(done);
  return bytes;
}

// The temporary file goes, whatever made the write fail.
[[noreturn]] void AbandonTemporary(int file, const std::string& temporary, const std::string& path,
                                   int error) {
  if (file >= 0) close(file);
  unlink(temporary.c_str());
  EndWithFileError("schreiben", path, error);
}

}  // namespace

// --- reading a regular file ------------------------------------------------------------------

std::string ReadFileStart(const std::string& path, size_t count) {
  return ReadRegularFile(path, static_cast<int64_t>(count), false);
}

std::string ReadWholeFile(const std::string& path, int64_t largest) {
  return ReadRegularFile(path, largest, true);
}

// --- writing a whole file through a temporary one ------------------------------------------

void ReplaceFile(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden and in the same directory, so the rename stays on one file system.
  std::string temporary = directory + "." + base + ".XXXXXX";
  const int file = mkstemp(temporary.data());
  if (file < 0) EndWithFileError("schreiben", path, errno);
  // mkstemp grants the owner alone; a bitmap gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(file, 0666 & ~mask) != 0) AbandonTemporary(file, temporary, path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(file, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) AbandonTemporary(file, temporary, path, errno);
    // A write that takes nothing would take nothing again: the disk is full, not busy.
    if (put == 0) AbandonTemporary(file, temporary, path, ENOSPC);
    done += static_cast<size_t>(put);
  }
  // EINVAL says only that this file system keeps no sync for the file (some virtual and FUSE
  // ones); the bytes are written all the same and the rename still shows all or nothing.
  // Refusing would make such a file system unusable without making any file safer.
  if (fsync(file) != 0 && errno != EINVAL) AbandonTemporary(file, temporary, path, errno);
  if (close(file) != 0) AbandonTemporary(-1, temporary, path, errno);
  if (rename(temporary.c_str(), path.c_str()) != 0) AbandonTemporary(-1, temporary, path, errno);
}
