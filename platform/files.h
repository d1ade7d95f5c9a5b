// The operating system's files, under the tool's own terms.
//
// Every operation here reports a failure number of the tool's catalogue (0 for success) instead
// of errno, so nothing above this layer ever sees an operating-system error code. Names are
// completed the way a case-insensitive file system would find them.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class OsAccess { ReadWrite, WriteOnly, ReadOnly };

// A name to look up: as the run holds it (its ASCII letters upper-cased, as every report shows
// it) and as the user typed that very name, the spelling tried first. A name the tool supplies
// itself, or one typed by nobody, has no typed spelling and is looked up as it stands. Each name
// carries its own: a spelling typed for one name is never lent to another that equals it
// ignoring case.
struct OsName {
  std::string_view held;
  std::string_view typed;  // empty: none

  OsName(std::string_view held_name, std::string_view typed_name)
      : held(held_name), typed(typed_name) {}
  // A plain name converts, so that a name of the tool's own reads as one.
  template <typename Text>
  requires std::convertible_to<const Text&, std::string_view> OsName(const Text& held_name)
      : held(held_name) {}  // NOLINT(google-explicit-constructor)
};

struct OsFile {
  int descriptor = -1;
};

// Device and inode: two names are the same file exactly when these agree.
struct OsFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const OsFileIdentity&, const OsFileIdentity&) = default;
};

struct OsOpenResult {
  OsFile file;
  OsFileIdentity identity;
  // The file system's block, the unit in which writing into the file needs space of the disk.
  int64_t block_size = 0;
  uint8_t failure = 0;
  // The failure is a refusal of the access asked for, so a smaller access may still be granted.
  bool refused = false;
};

struct OsTransferResult {
  size_t count = 0;  // bytes moved before the end of the file or the failure
  uint8_t failure = 0;
};

struct OsLengthResult {
  int64_t length = 0;
  uint8_t failure = 0;
};

// Checks what a name may hold, before anything is looked up: FailureBadFileName for wildcards,
// control characters and a name or component longer than the system takes,
// FailureDeviceUnavailable for the reserved device names followed by a colon, 0 when it is
// acceptable.
uint8_t CheckOsFileName(std::string_view name);

// Notes a name the run will look up, so that a folder listed for one of the noted names is
// searched for all of them in that one listing.
void NoteOsRunName(std::string_view name);

// Opens the named regular file with the access asked for; a missing file is created empty under
// the name as given, in the directory that the completed path leads to. A name that exists but is
// not a regular file is refused before it is opened (FailureDeviceUnavailable for devices, FIFOs
// and sockets, FailurePathFileAccess for directories), so opening never blocks.
OsOpenResult OpenOsFile(OsName name, OsAccess access);

// A name looked up once, so that every open that follows reaches the file that look-up found,
// whatever becomes of the name meanwhile. A symbolic link on the way is followed only when it
// belongs to the user running the tool or to the owner of the folder it stands in (the rule the
// kernel applies in sticky folders): a link planted by somebody else in a folder others may write
// to never leads a write elsewhere, and is FailurePathFileAccess. A chain of more than 40 links
// fails as a loop does.
struct OsResolvedName {
  int folder = -1;      // the folder the file stands, or is to be created, in
  std::string entry;    // its name there, no link
  bool exists = false;  // with `identity` the file's
  OsFileIdentity identity;
  uint8_t failure = 0;
};
OsResolvedName ResolveOsName(OsName name);

// Opens the resolved file as OpenOsFile opens a name, creating it when missing; a file that is no
// longer the one resolved is FailurePathFileAccess.
OsOpenResult OpenOsResolvedName(const OsResolvedName& resolved, OsAccess access);

void ReleaseOsResolvedName(OsResolvedName& resolved);

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
OsTransferResult ReadOsFile(OsFile file, int64_t offset, uint8_t* into, size_t count);

// Writes `count` bytes at `offset`; a write the medium takes nothing of is FailureDiskFull.
OsTransferResult WriteOsFile(OsFile file, int64_t offset, const uint8_t* from, size_t count);

OsLengthResult OsFileLength(OsFile file);

void CloseOsFile(OsFile file);

// Deletes the named regular file: FailureFileNotFound when there is none, FailurePathFileAccess
// when it is read-only. With `still_empty`, a name that no longer is that file, or a file that is
// no longer empty, is left as it is (0): it is not the file that was found empty.
uint8_t RemoveOsFile(OsName name, const OsFileIdentity* still_empty = nullptr);

// The identity of the named file, if it exists, without creating anything.
struct OsIdentityResult {
  OsFileIdentity identity;
  bool exists = false;
};
OsIdentityResult IdentifyOsFile(OsName name);

// The exclusive lock that every run holds on its output, so that a second run in the same folder
// waits for the first. Taken while another process holds it, it is tried again every few
// milliseconds, for at most `patience_ms` (0: once, negative: without end); a user break ends the
// waiting. A file system without locks grants it at once, unguarded. Closing the file releases it.
enum class OsLockState { Taken, StillHeld, BreakSeen };
OsLockState LockOsFile(OsFile file, int64_t patience_ms);

// Who holds the lock on a file, as far as the system tells. Anybody who can read a file can lock
// it, so only a holder proven to be a run of the tool by the same user is one to wait for: alive,
// of our user, running a quorvant program, holding the file open. `Unknown`: the system names no
// holder that can be looked at (none listed, gone, or hidden from us); `process` then is 0 or the
// process the system names, which may have handed the lock on.
enum class OsLockHolderKind { OwnRun, Other, Unknown };
struct OsLockHolder {
  OsLockHolderKind kind = OsLockHolderKind::Unknown;
  int64_t process = 0;
};
OsLockHolder FindOsLockHolder(OsFile file);

// Makes `to` hold exactly the bytes of `from`: copies them over its old bytes at kernel speed
// where the kernel can, block by block otherwise, then cuts it to their length. A copy that
// fails midway leaves the old bytes after the part copied.
uint8_t CopyOsFileContents(OsFile from, OsFile to);
