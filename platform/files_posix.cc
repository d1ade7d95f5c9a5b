// POSIX files. In order: errno to failure numbers; name checks and completion; open and create;
// positioned transfers; length, close and removal; the whole-file copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure_numbers.h"
#include "platform/file_rules.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace {

// --- errno to failure numbers ---------------------------------------------------------------

// What the failing call was doing: looking a name up or opening it, creating a missing file,
// reading or taking a length, writing (truncating and copying too), removing.
enum class Operation { Open, Create, Read, Write, Remove };

// The one errno table. A removal tells only a write-protected medium and a disk error from a
// name that matches no file; every other operation tells the kinds below apart.
uint8_t FailureFromErrno(int error, Operation operation) {
  const bool transfer = operation == Operation::Read || operation == Operation::Write;
  if (operation == Operation::Remove && error != EROFS && error != EIO) return FailureFileNotFound;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FailurePathNotFound;
    case ENAMETOOLONG:
      return FailureBadFileName;
    case EINVAL:
      return transfer ? FailurePathFileAccess : FailureBadFileName;
    case ENOSPC:
    case EDQUOT:
      if (operation == Operation::Create) return FailureTooManyFiles;
      [[fallthrough]];
    case EFBIG:
      return operation == Operation::Write ? FailureDiskFull : FailurePathFileAccess;
    case EROFS:
    case EAGAIN:
    case ETXTBSY:
      return FailurePermissionDenied;
    case EIO:
      return FailureDeviceIo;
    case ENXIO:
    case ENODEV:
      return FailureDeviceUnavailable;
    default:  // EACCES, EPERM, EBADF and the rest
      return FailurePathFileAccess;
  }
}

bool IsRefusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// A regular file that grants nobody write permission behaves as a read-only file does on the
// file systems the tool was made for, for every user alike.
bool IsReadOnlyMode(const struct stat& status) { return (status.st_mode & 0222) == 0; }

OsFileIdentity IdentityOf(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// Non-regular files never reach an open that could block or write to them.
uint8_t FailureForKind(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return 0;
  if (S_ISDIR(status.st_mode)) return FailurePathFileAccess;
  return FailureDeviceUnavailable;
}

// --- name checks and completion -------------------------------------------------------------

std::string JoinPath(const std::string& directory, std::string_view entry) {
  if (directory.empty()) return std::string(entry);
  if (directory.back() == '/') return directory + std::string(entry);
  return directory + "/" + std::string(entry);
}

// --- the run's folders, each listed at most once ----------------------------------------------

// The names of the run as typed, so that a name is first tried as the user spelled it.
std::vector<std::string> typed_names;

// What one listing of a folder found: for every component the run may look up, the first entry
// in byte order that equals it ignoring ASCII case. Listing once for all of them keeps a folder
// of many files from being read again for every open.
struct FolderListing {
  std::string folder;
  uint8_t failure = 0;              // the listing could not be read
  std::vector<std::string> wanted;  // lower-cased components
  std::vector<std::optional<std::string>> found;
};
std::vector<FolderListing> listings;

std::string LowerAsciiString(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = LowerAscii(c);
  return lowered;
}

std::vector<std::string_view> SplitComponents(std::string_view name) {
  std::vector<std::string_view> components;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) components.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// A folder whose rights refuse the listing but allow the search shows only the names as typed:
// any other spelling is not there for the tool. Every other listing that fails is a failure, for
// lack of memory 7, never "not found".
uint8_t FailureOfListing(int error) {
  if (error == EACCES || error == EPERM) return 0;
  return error == ENOMEM ? FailureOutOfMemory : FailurePathFileAccess;
}

FolderListing ListFolder(const std::string& folder, std::string_view component) {
  FolderListing listing;
  listing.folder = folder;
  listing.wanted.push_back(LowerAsciiString(component));
  for (const std::string& typed : typed_names) {
    for (std::string_view part : SplitComponents(typed)) {
      std::string lowered = LowerAsciiString(part);
      if (std::find(listing.wanted.begin(), listing.wanted.end(), lowered) == listing.wanted.end())
        listing.wanted.push_back(std::move(lowered));
    }
  }
  listing.found.resize(listing.wanted.size());
  DIR* entries = opendir(folder.empty() ? "." : folder.c_str());
  if (entries == nullptr) {
    listing.failure = FailureOfListing(errno);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(entries);
    if (entry == nullptr) {
      if (errno != 0) listing.failure = FailureOfListing(errno);
      break;
    }
    const std::string_view entry_name(entry->d_name);
    for (size_t i = 0; i < listing.wanted.size(); ++i) {
      std::optional<std::string>& best = listing.found[i];
      if (EqualIgnoringAsciiCase(entry_name, listing.wanted[i]) && (!best || entry_name < *best))
        best = std::string(entry_name);
    }
  }
  closedir(entries);
  return listing;
}

struct EntryMatch {
  std::optional<std::string> entry;
  uint8_t failure = 0;
};

// The entry of `folder` equal to `component` ignoring ASCII case, from the run's one listing of
// that folder; a component that listing did not look for lists the folder again.
EntryMatch FindEntryIgnoringCase(const std::string& folder, std::string_view component) {
  const std::string lowered = LowerAsciiString(component);
  for (const FolderListing& listing : listings) {
    if (listing.folder != folder) continue;
    for (size_t i = 0; i < listing.wanted.size(); ++i) {
      if (listing.wanted[i] == lowered) return {listing.found[i], listing.failure};
    }
  }
  listings.push_back(ListFolder(folder, component));
  return {listings.back().found.front(), listings.back().failure};
}

// The spelling as typed of `name`, when the run noted one that equals it ignoring ASCII case.
std::string_view TypedSpelling(std::string_view name) {
  for (const std::string& typed : typed_names) {
    if (EqualIgnoringAsciiCase(typed, name)) return typed;
  }
  return name;
}

struct Completion {
  std::string path;
  uint8_t failure = 0;
  bool exists = false;
  struct stat status {};
};

// Finds each component as typed, then as given, and only then ignoring ASCII case, so that an
// exact match never costs a listing; a missing last component keeps the name as given, a missing
// directory is failure 76.
Completion CompletePath(std::string_view name) {
  Completion result;
  std::string path = name.front() == '/' ? "/" : "";
  const std::vector<std::string_view> components = SplitComponents(name);
  const std::vector<std::string_view> typed = SplitComponents(TypedSpelling(name));
  if (components.empty()) {  // "/" alone names the root directory
    result.path = path;
    result.exists = stat(path.c_str(), &result.status) == 0;
    return result;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string candidate = JoinPath(path, typed[i]);
    struct stat status {};
    int error = 0;
    if (stat(candidate.c_str(), &status) != 0) {
      error = errno;
      if (error == ENOENT && typed[i] != components[i]) {
        candidate = JoinPath(path, components[i]);
        error = stat(candidate.c_str(), &status) == 0 ? 0 : errno;
      }
      if (error == ENOENT && components[i] != "." && components[i] != "..") {
        const EntryMatch match = FindEntryIgnoringCase(path, components[i]);
        if (match.failure != 0 && !match.entry) {
          result.failure = match.failure;
          return result;
        }
        if (match.entry) {
          std::string matched = JoinPath(path, *match.entry);
          struct stat link {};
          if (stat(matched.c_str(), &status) == 0) {
            candidate = matched;
            error = 0;
          } else if (last && lstat(matched.c_str(), &link) == 0) {
            candidate = matched;  // a dangling link: creating through it is refused later
          }
        }
      }
    }
    if (error == 0 && !last && !S_ISDIR(status.st_mode)) error = ENOTDIR;
    if (error != 0) {
      if (last && error == ENOENT) {
        result.path = candidate;
        return result;
      }
      result.failure = FailureFromErrno(error, Operation::Open);
      return result;
    }
    path = candidate;
    if (last) {
      result.status = status;
      result.exists = true;
    }
  }
  result.path = path;
  return result;
}

int FlagsFor(OsAccess access) {
  switch (access) {
    case OsAccess::ReadWrite:
      return O_RDWR;
    case OsAccess::WriteOnly:
      return O_WRONLY;
    case OsAccess::ReadOnly:
      break;
  }
  return O_RDONLY;
}

// Non-blocking, so that a FIFO put in place after the check still cannot hold the open; the
// flag is cleared again once the file is known to be regular.
constexpr int OpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

OsOpenResult Finish(int descriptor) {
  OsOpenResult result;
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    result.failure = FailureFromErrno(errno, Operation::Open);
    close(descriptor);
    return result;
  }
  if (uint8_t failure = FailureForKind(status)) {
    result.failure = failure;
    close(descriptor);
    return result;
  }
  int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  result.file.descriptor = descriptor;
  result.identity = IdentityOf(status);
  result.block_size = status.st_blksize > 0 ? int64_t{status.st_blksize} : 4096;
  return result;
}

OsOpenResult Refused(uint8_t failure) {
  OsOpenResult result;
  result.failure = failure;
  result.refused = true;
  return result;
}

}  // namespace

void NoteOsTypedName(std::string_view typed) {
  if (!typed.empty()) typed_names.emplace_back(typed);
}

uint8_t CheckOsFileName(std::string_view name) { return CheckToolFileName(name); }

OsOpenResult OpenOsFile(std::string_view name, OsAccess access) {
  Completion completion = CompletePath(name);
  if (completion.failure != 0) {
    OsOpenResult result;
    result.failure = completion.failure;
    return result;
  }
  const char* path = completion.path.c_str();
  if (completion.exists) {
    if (uint8_t failure = FailureForKind(completion.status)) {
      OsOpenResult result;
      result.failure = failure;
      return result;
    }
    if (access != OsAccess::ReadOnly && IsReadOnlyMode(completion.status)) {
      return Refused(FailurePathFileAccess);
    }
  } else {
    // O_EXCL: never create a file through a dangling symbolic link.
    int descriptor;
    do {
      descriptor = open(path, FlagsFor(access) | OpenFlags | O_CREAT | O_EXCL, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0) return Finish(descriptor);
    if (errno != EEXIST) {
      OsOpenResult result;
      result.failure = FailureFromErrno(errno, Operation::Create);
      return result;
    }
    struct stat status {};
    if (lstat(path, &status) != 0 || S_ISLNK(status.st_mode)) {
      OsOpenResult result;
      result.failure = FailurePathFileAccess;
      return result;
    }
  }
  int descriptor;
  do {
    descriptor = open(path, FlagsFor(access) | OpenFlags);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    const int error = errno;
    if (IsRefusal(error)) return Refused(FailureFromErrno(error, Operation::Open));
    OsOpenResult result;
    result.failure = FailureFromErrno(error, Operation::Open);
    return result;
  }
  return Finish(descriptor);
}

// --- positioned transfers --------------------------------------------------------------------

OsTransferResult ReadOsFile(OsFile file, int64_t offset, uint8_t* into, size_t count) {
  OsTransferResult result;
  while (result.count < count) {
    ssize_t got = pread(file.descriptor, into + result.count, count - result.count,
                        static_cast<off_t>(offset + static_cast<int64_t>(result.count)));
    if (got < 0 && errno == EINTR) continue;  // a signal is not a failure
    if (got < 0) {
      result.failure = FailureFromErrno(errno, Operation::Read);
      break;
    }
    if (got == 0) break;  // end of file
    result.count += static_cast<size_t>(got);
  }
  return result;
}

OsTransferResult WriteOsFile(OsFile file, int64_t offset, const uint8_t* from, size_t count) {
  OsTransferResult result;
  while (result.count < count) {
    ssize_t put = pwrite(file.descriptor, from + result.count, count - result.count,
                         static_cast<off_t>(offset + static_cast<int64_t>(result.count)));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      result.failure = FailureFromErrno(errno, Operation::Write);
      break;
    }
    if (put == 0) {  // the medium took nothing: full
      result.failure = FailureDiskFull;
      break;
    }
    result.count += static_cast<size_t>(put);
  }
  return result;
}

// --- length, close and removal ---------------------------------------------------------------

OsLengthResult OsFileLength(OsFile file) {
  OsLengthResult result;
  struct stat status {};
  if (fstat(file.descriptor, &status) != 0) {
    result.failure = FailureFromErrno(errno, Operation::Read);
  } else {
    result.length = static_cast<int64_t>(status.st_size);
  }
  return result;
}

void CloseOsFile(OsFile file) {
  if (file.descriptor >= 0) close(file.descriptor);  // EINTR: the descriptor is gone all the same
}

OsIdentityResult IdentifyOsFile(std::string_view name) {
  OsIdentityResult result;
  Completion completion = CompletePath(name);
  result.exists = completion.failure == 0 && completion.exists;
  if (result.exists) result.identity = IdentityOf(completion.status);
  return result;
}

uint8_t RemoveOsFile(std::string_view name, const OsFileIdentity* still_empty) {
  Completion completion = CompletePath(name);
  if (completion.failure != 0 || !completion.exists) return FailureFileNotFound;
  if (!S_ISREG(completion.status.st_mode)) return FailureFileNotFound;
  if (still_empty != nullptr &&
      (IdentityOf(completion.status) != *still_empty || completion.status.st_size != 0)) {
    return 0;
  }
  if (IsReadOnlyMode(completion.status)) return FailurePathFileAccess;
  if (unlink(completion.path.c_str()) != 0) return FailureFromErrno(errno, Operation::Remove);
  return 0;
}

OsLockState LockOsFile(OsFile file, int64_t patience_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (flock(file.descriptor, LOCK_EX | LOCK_NB) == 0) return OsLockState::Taken;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return OsLockState::Taken;  // no locks here: the run goes on unguarded
    if (IsBreakRequested()) return OsLockState::BreakSeen;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (patience_ms >= 0 && waited >= std::chrono::milliseconds(patience_ms)) {
      return OsLockState::StillHeld;
    }
    // Polled rather than waited for in the kernel, so that a user break is seen at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// --- the whole-file copy ---------------------------------------------------------------------

namespace {

bool KernelCannotCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF || error == ETXTBSY;
}

// Every byte of `from` over the bytes of `to` from its start; `copied` ends at their number.
uint8_t CopyOver(OsFile from, OsFile to, int64_t& copied) {
  off_t in_offset = 0;
  off_t out_offset = 0;
  for (;;) {
    ssize_t moved = copy_file_range(from.descriptor, &in_offset, to.descriptor, &out_offset,
                                    size_t{1} << 30, 0);
    copied = out_offset;
    if (moved > 0) continue;
    if (moved == 0) return 0;
    if (errno == EINTR) continue;
    if (!KernelCannotCopy(errno)) return FailureFromErrno(errno, Operation::Write);
    break;
  }
  for (;;) {
    off_t offset = in_offset;
    if (lseek(to.descriptor, out_offset, SEEK_SET) < 0) break;
    ssize_t moved = sendfile(to.descriptor, from.descriptor, &offset, size_t{1} << 30);
    if (moved > 0) {
      in_offset = offset;
      out_offset += moved;
      copied = out_offset;
      continue;
    }
    if (moved == 0) return 0;
    if (errno == EINTR) continue;
    if (!KernelCannotCopy(errno)) return FailureFromErrno(errno, Operation::Write);
    break;
  }
  copied = in_offset;
  return CopyOsFileByBlocks(from, to, copied);  // neither kernel copy works here
}

}  // namespace

// Copied over the old bytes first and cut to the copy's length after: a file cut to nothing and
// written anew makes the file system write all of it out when it is closed (ext4 does, against
// the loss of a replaced file's data), which cost the benchmark's largest set 0.2 to 0.5 s a run;
// written over, the file's blocks are only reused.
uint8_t CopyOsFileContents(OsFile from, OsFile to) {
  int64_t copied = 0;
  if (uint8_t failure = CopyOver(from, to, copied)) {
    // A failed copy leaves what it wrote and nothing of the old output after it, as a copy into
    // a file cut first would.
    while (ftruncate(to.descriptor, static_cast<off_t>(copied)) != 0 && errno == EINTR) {
    }
    return failure;
  }
  while (ftruncate(to.descriptor, static_cast<off_t>(copied)) != 0) {
    if (errno != EINTR) return FailureFromErrno(errno, Operation::Write);
  }
  return 0;
}
