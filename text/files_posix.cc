// POSIX files for quorvant-text. In order: errno texts; reading the start of a file; writing a
// whole file through a temporary one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/ending.h"
#include "text/files.h"

namespace {

// --- errno texts --------------------------------------------------------------------------

std::string ProblemText(int error) {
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

[[noreturn]] void EndWithFileError(const std::string& what, const std::string& path, int error) {
  EndWithError(what + " " + path + ": " + ProblemText(error));
}

// The temporary file goes, whatever made the write fail.
[[noreturn]] void AbandonTemporary(int file, const std::string& temporary, const std::string& path,
                                   int error) {
  if (file >= 0) close(file);
  unlink(temporary.c_str());
  EndWithFileError("kann nicht schreiben:", path, error);
}

}  // namespace

// --- reading the start of a file ------------------------------------------------------------

std::string ReadFileStart(const std::string& path, size_t count) {
  int file = -1;
  do {
    file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  if (file < 0) EndWithFileError("kann nicht lesen:", path, errno);
  struct stat status {};
  if (fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(file);
    EndWithFileError("kann nicht lesen:", path, EISDIR);
  }
  std::string bytes(count, '\0');
  size_t done = 0;
  while (done < count) {
    const ssize_t got = read(file, bytes.data() + done, count - done);
    if (got < 0 && errno == EINTR) continue;  // a signal is not a failure
    if (got < 0) {
      const int error = errno;
      close(file);
      EndWithFileError("kann nicht lesen:", path, error);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  close(file);
  bytes.resize(done);
  return bytes;
}

// --- writing a whole file through a temporary one ------------------------------------------

void ReplaceFile(const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden and in the same directory, so the rename stays on one file system.
  std::string temporary = directory + "." + base + ".XXXXXX";
  const int file = mkstemp(temporary.data());
  if (file < 0) EndWithFileError("kann nicht schreiben:", path, errno);
  // mkstemp grants the owner alone; a bitmap gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(file, 0666 & ~mask) != 0) AbandonTemporary(file, temporary, path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(file, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) AbandonTemporary(file, temporary, path, errno);
    if (put == 0) AbandonTemporary(file, temporary, path, ENOSPC);
    done += static_cast<size_t>(put);
  }
  if (fsync(file) != 0 && errno != EINVAL) AbandonTemporary(file, temporary, path, errno);
  if (close(file) != 0) AbandonTemporary(-1, temporary, path, errno);
  if (rename(temporary.c_str(), path.c_str()) != 0) AbandonTemporary(-1, temporary, path, errno);
}
