// POSIX files. In order: errno to failure numbers; name checks and completion; open and create;
// positioned transfers; length, close and removal; the whole-file copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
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

// The names the run will look up: a folder listed for one of them is searched for all.
std::vector<std::string> run_names;

// What one listing of a folder found: for every component the run may look up, the first entry
// in byte order that equals it ignoring ASCII case. Listing once for all of them keeps a folder
// of many files from being read again for every open.
struct FolderListing {
  std::string folder;
  // The folder itself: "./x", "../here/x" and "/abs/here/x" all name one folder, listed once.
  OsFileIdentity identity;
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

// Lists the folder named, or the one open on `folder_descriptor` when that is not -1.
FolderListing ListFolder(const std::string& folder, std::string_view component,
                         int folder_descriptor) {
  FolderListing listing;
  listing.folder = folder;
  listing.wanted.push_back(LowerAsciiString(component));
  for (const std::string& run_name : run_names) {
    for (std::string_view part : SplitComponents(run_name)) {
      std::string lowered = LowerAsciiString(part);
      if (std::find(listing.wanted.begin(), listing.wanted.end(), lowered) == listing.wanted.end())
        listing.wanted.push_back(std::move(lowered));
    }
  }
  listing.found.resize(listing.wanted.size());
  DIR* entries = nullptr;
  if (folder_descriptor < 0) {
    entries = opendir(folder.empty() ? "." : folder.c_str());
  } else if (int listed = openat(folder_descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             listed >= 0) {
    entries = fdopendir(listed);
    if (entries == nullptr) close(listed);
  }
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
EntryMatch FindEntryIgnoringCase(const std::string& folder, std::string_view component,
                                 int folder_descriptor = -1) {
  const std::string lowered = LowerAsciiString(component);
  struct stat status {};
  if (folder_descriptor >= 0 ? fstat(folder_descriptor, &status) != 0
                             : stat(folder.empty() ? "." : folder.c_str(), &status) != 0) {
    return {std::nullopt, FailureFromErrno(errno, Operation::Read)};
  }
  const OsFileIdentity identity = IdentityOf(status);
  for (const FolderListing& listing : listings) {
    if (listing.identity != identity) continue;
    for (size_t i = 0; i < listing.wanted.size(); ++i) {
      if (listing.wanted[i] == lowered) return {listing.found[i], listing.failure};
    }
  }
  listings.push_back(ListFolder(folder, component, folder_descriptor));
  listings.back().identity = identity;
  return {listings.back().found.front(), listings.back().failure};
}

// The name's own typed spelling, where it has one that differs from the held name in ASCII case
// alone (it always does when the run took both from one command tail).
std::string_view TypedSpelling(OsName name) {
  if (name.typed.empty() || !EqualIgnoringAsciiCase(name.typed, name.held)) return name.held;
  return name.typed;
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
Completion CompletePath(OsName os_name) {
  const std::string_view name = os_name.held;
  Completion result;
  std::string path = name.front() == '/' ? "/" : "";
  const std::vector<std::string_view> components = SplitComponents(name);
  const std::vector<std::string_view> typed = SplitComponents(TypedSpelling(os_name));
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

OsOpenResult Failed(uint8_t failure) {
  OsOpenResult result;
  result.failure = failure;
  return result;
}

// Creates a missing file in `folder` (AT_FDCWD for a path), exclusively: never through a
// symbolic link, never over a file that appeared meanwhile (EEXIST then).
int CreateExclusiveAt(int folder, const char* name, OsAccess access) {
  int descriptor;
  do {
    descriptor =
        openat(folder, name, FlagsFor(access) | OpenFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

OsOpenResult Refused(uint8_t failure) {
  OsOpenResult result;
  result.failure = failure;
  result.refused = true;
  return result;
}

}  // namespace

void NoteOsRunName(std::string_view name) {
  if (!name.empty()) run_names.emplace_back(name);
}

// A name the kernel would refuse for its length is refused before any look-up, so that its
// failure does not depend on which of its folders exist.
uint8_t CheckOsFileName(std::string_view name) {
  if (uint8_t failure = CheckToolFileName(name)) return failure;
  if (name.size() >= PATH_MAX) return FailureBadFileName;
  for (std::string_view component : SplitComponents(name)) {
    if (component.size() > NAME_MAX) return FailureBadFileName;
  }
  return 0;
}

OsOpenResult OpenOsFile(OsName name, OsAccess access) {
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
    const int descriptor = CreateExclusiveAt(AT_FDCWD, path, access);
    if (descriptor >= 0) return Finish(descriptor);
    if (errno != EEXIST) return Failed(FailureFromErrno(errno, Operation::Create));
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

// --- a name resolved once ----------------------------------------------------------------------

namespace {

constexpr int LinkLimit = 40;  // the kernel's own, past which a chain is a loop

int OpenPathAt(int folder, const std::string& entry) {
  int descriptor;
  do {
    descriptor = openat(folder, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// One component still to walk: the name's own are found as typed, as given, then ignoring ASCII
// case, as every name of the run is; those of a link's target exactly, as the kernel finds them.
struct PendingComponent {
  std::string given;
  std::string typed;
  bool own = false;
};

// The link's owner must be the user running the tool or the owner of the folder it stands in:
// 0 when it is, else the failure.
uint8_t FailureToFollow(const struct stat& link, int folder) {
  struct stat folder_status {};
  if (fstat(folder, &folder_status) != 0) return FailureFromErrno(errno, Operation::Read);
  return link.st_uid == geteuid() || link.st_uid == folder_status.st_uid ? 0
                                                                         : FailurePathFileAccess;
}

}  // namespace

OsResolvedName ResolveOsName(OsName name) {
  OsResolvedName result;
  const std::string_view held = name.held;
  std::deque<PendingComponent> pending;
  {
    const std::vector<std::string_view> given = SplitComponents(held);
    const std::vector<std::string_view> typed = SplitComponents(TypedSpelling(name));
    for (size_t i = 0; i < given.size(); ++i) {
      pending.push_back({std::string(given[i]), std::string(typed[i]), true});
    }
  }
  const bool absolute = !held.empty() && held.front() == '/';
  int folder = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Where the name's own components are listed, by name while no link has led elsewhere.
  std::string folder_path = absolute ? "/" : "";
  bool path_known = true;
  const auto fail = [&](uint8_t failure) {
    if (folder >= 0) close(folder);
    result.folder = -1;
    result.failure = failure;
    return result;
  };
  if (folder < 0) return fail(FailureFromErrno(errno, Operation::Open));
  if (pending.empty()) return fail(FailurePathFileAccess);  // "/" names a directory
  int links = 0;
  while (!pending.empty()) {
    const PendingComponent part = pending.front();
    pending.pop_front();
    const bool last = pending.empty();
    std::string entry = part.typed;
    int found = OpenPathAt(folder, entry);
    if (found < 0 && errno == ENOENT && part.own && part.typed != part.given) {
      entry = part.given;
      found = OpenPathAt(folder, entry);
    }
    if (found < 0 && errno == ENOENT && part.own && part.given != "." && part.given != "..") {
      const EntryMatch match =
          FindEntryIgnoringCase(folder_path, part.given, path_known ? -1 : folder);
      if (match.failure != 0 && !match.entry) return fail(match.failure);
      if (match.entry) {
        entry = *match.entry;
        found = OpenPathAt(folder, entry);
      } else {
        errno = ENOENT;
      }
    }
    if (found < 0) {
      const int error = errno;
      // A missing last component is created under the name as given, in the folder reached;
      // never at the end of a link, as a dangling link must not make a file somewhere else.
      if (error != ENOENT || !last) return fail(FailureFromErrno(error, Operation::Open));
      if (links > 0) return fail(FailurePathFileAccess);
      result.folder = folder;
      result.entry = part.given;
      return result;
    }
    struct stat status {};
    if (fstat(found, &status) != 0) {
      const int error = errno;
      close(found);
      return fail(FailureFromErrno(error, Operation::Open));
    }
    if (S_ISLNK(status.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = readlinkat(found, "", target, sizeof target);
      const int error = errno;
      close(found);
      if (uint8_t failure = FailureToFollow(status, folder)) return fail(failure);
      path_known = false;
      if (++links > LinkLimit) return fail(FailureFromErrno(ELOOP, Operation::Open));
      if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) {
        return fail(FailureFromErrno(length < 0 ? error : ENAMETOOLONG, Operation::Open));
      }
      const std::string_view path(target, static_cast<size_t>(length));
      if (path.front() == '/') {
        close(folder);
        folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return fail(FailureFromErrno(errno, Operation::Open));
      }
      const std::vector<std::string_view> parts = SplitComponents(path);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        pending.push_front({std::string(*it), std::string(*it), false});
      }
      if (parts.empty() && last) return fail(FailurePathFileAccess);  // a link to "/"
      continue;
    }
    if (!last) {
      if (!S_ISDIR(status.st_mode)) {
        close(found);
        return fail(FailureFromErrno(ENOTDIR, Operation::Open));
      }
      close(folder);
      folder = found;
      folder_path = JoinPath(folder_path, entry);
      continue;
    }
    close(found);
    result.folder = folder;
    result.entry = entry;
    result.exists = true;
    result.identity = IdentityOf(status);
    return result;
  }
  return fail(FailurePathFileAccess);  // the walk ended in a folder: "." or a link to one
}

OsOpenResult OpenOsResolvedName(const OsResolvedName& resolved, OsAccess access) {
  if (resolved.failure != 0) return Failed(resolved.failure);
  const char* entry = resolved.entry.c_str();
  const auto open_existing = [&]() -> OsOpenResult {
    struct stat status {};
    if (fstatat(resolved.folder, entry, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(status.st_mode)) {
      return Failed(FailurePathFileAccess);  // replaced meanwhile
    }
    if (uint8_t failure = FailureForKind(status)) return Failed(failure);
    if (access != OsAccess::ReadOnly && IsReadOnlyMode(status)) {
      return Refused(FailurePathFileAccess);
    }
    int descriptor;
    do {
      descriptor = openat(resolved.folder, entry, FlagsFor(access) | OpenFlags | O_NOFOLLOW);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
      const int error = errno;
      if (IsRefusal(error)) return Refused(FailureFromErrno(error, Operation::Open));
      return Failed(error == ELOOP ? FailurePathFileAccess
                                   : FailureFromErrno(error, Operation::Open));
    }
    return Finish(descriptor);
  };
  OsOpenResult opened;
  if (resolved.exists) {
    opened = open_existing();
    if (opened.failure == 0 && opened.identity != resolved.identity) {
      CloseOsFile(opened.file);
      opened = {};
      opened.failure = FailurePathFileAccess;  // another file stands under the name now
    }
    return opened;
  }
  const int descriptor = CreateExclusiveAt(resolved.folder, entry, access);
  if (descriptor >= 0) return Finish(descriptor);
  if (errno != EEXIST) return Failed(FailureFromErrno(errno, Operation::Create));
  return open_existing();  // appeared meanwhile: opened as it is, never truncated
}

void ReleaseOsResolvedName(OsResolvedName& resolved) {
  if (resolved.folder >= 0) close(resolved.folder);
  resolved.folder = -1;
}

OsIdentityResult IdentifyOsFile(OsName name) {
  OsIdentityResult result;
  Completion completion = CompletePath(name);
  result.exists = completion.failure == 0 && completion.exists;
  if (result.exists) result.identity = IdentityOf(completion.status);
  return result;
}

uint8_t RemoveOsFile(OsName name, const OsFileIdentity* still_empty) {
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

// --- who holds a lock ----------------------------------------------------------------------

namespace {

// The processes /proc/locks lists as holding a flock() lock on the file: lines such as
// "1: FLOCK  ADVISORY  WRITE 4711 fe:00:123456 0 EOF", device numbers in hex. Lines with "->"
// are waiters, not holders.
std::optional<std::vector<int64_t>> ListLockHolders(const struct stat& file) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return std::nullopt;
  std::vector<int64_t> holders;
  char line[256];
  while (std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {};
    long long process = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::strstr(line, "->") != nullptr) continue;
    if (std::sscanf(line, "%*d: %15s %*s %*s %lld %x:%x:%llu", kind, &process, &major_number,
                    &minor_number, &inode) != 5) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") != 0 || inode != file.st_ino ||
        makedev(major_number, minor_number) != file.st_dev || process == getpid()) {
      continue;
    }
    holders.push_back(process);
  }
  std::fclose(locks);
  return holders;
}

// Whether one of the process's open descriptors is the file.
std::optional<bool> HoldsFileOpen(int64_t process, const struct stat& file) {
  const std::string folder = "/proc/" + std::to_string(process) + "/fd";
  DIR* descriptors = opendir(folder.c_str());
  if (descriptors == nullptr) return std::nullopt;
  bool holds = false;
  while (const dirent* entry = readdir(descriptors)) {
    struct stat status {};
    const std::string path = folder + "/" + entry->d_name;
    if (entry->d_name[0] != '.' && stat(path.c_str(), &status) == 0 &&
        status.st_dev == file.st_dev && status.st_ino == file.st_ino) {
      holds = true;
      break;
    }
  }
  closedir(descriptors);
  return holds;
}

OsLockHolder Classify(int64_t process, const struct stat& file) {
  const OsLockHolder unknown{OsLockHolderKind::Unknown, process};
  const OsLockHolder other{OsLockHolderKind::Other, process};
  if (process <= 0) return unknown;  // in a process namespace we cannot see
  const std::string folder = "/proc/" + std::to_string(process);
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return unknown;  // gone: it handed the lock on
  if (status.st_uid != geteuid()) return other;
  char program[PATH_MAX] = {};
  const ssize_t length = readlink((folder + "/exe").c_str(), program, sizeof program - 1);
  if (length <= 0) return unknown;
  std::string_view name(program, static_cast<size_t>(length));
  name.remove_prefix(name.find_last_of('/') + 1);
  if (!name.starts_with("quorvant")) return other;
  const std::optional<bool> holds = HoldsFileOpen(process, file);
  if (!holds) return unknown;
  return *holds ? OsLockHolder{OsLockHolderKind::OwnRun, process} : unknown;
}

}  // namespace

OsLockHolder FindOsLockHolder(OsFile file) {
  struct stat status {};
  if (fstat(file.descriptor, &status) != 0) return {};
  const std::optional<std::vector<int64_t>> holders = ListLockHolders(status);
  if (!holders || holders->empty()) return {};
  OsLockHolder found{OsLockHolderKind::OwnRun, holders->front()};
  for (int64_t process : *holders) {
    const OsLockHolder holder = Classify(process, status);
    if (holder.kind == OsLockHolderKind::Other) return holder;
    if (holder.kind == OsLockHolderKind::Unknown) found = holder;
  }
  return found;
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
