// The operating system's files, under the tool's own terms.
//
// Every operation here reports a failure number of the tool's catalogue (0 for success) instead
// of errno, so nothing above this layer ever sees an operating-system error code. Names are
// completed the way a case-insensitive file system would find them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class OsAccess { ReadWrite, WriteOnly, ReadOnly };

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

// Checks what a name may hold, before anything is looked up: FailureBadFileName for wildcards and
// control characters, FailureDeviceUnavailable for the reserved device names followed by a
// colon, 0 when it is acceptable.
uint8_t CheckOsFileName(std::string_view name);

// Notes a name of the run as the user typed it. A name handed to the operations below that equals
// it ignoring ASCII case is tried in this spelling first, and a folder listed for one of the
// noted names is searched for all of them in that one listing.
void NoteOsTypedName(std::string_view typed);

// Opens the named regular file with the access asked for; a missing file is created empty under
// the name as given, in the directory that the completed path leads to. A name that exists but is
// not a regular file is refused before it is opened (FailureDeviceUnavailable for devices, FIFOs
// and sockets, FailurePathFileAccess for directories), so opening never blocks.
OsOpenResult OpenOsFile(std::string_view name, OsAccess access);

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
OsTransferResult ReadOsFile(OsFile file, int64_t offset, uint8_t* into, size_t count);

// Writes `count` bytes at `offset`; a write the medium takes nothing of is FailureDiskFull.
OsTransferResult WriteOsFile(OsFile file, int64_t offset, const uint8_t* from, size_t count);

OsLengthResult OsFileLength(OsFile file);

void CloseOsFile(OsFile file);

// Deletes the named regular file: FailureFileNotFound when there is none, FailurePathFileAccess
// when it is read-only. With `still_empty`, a name that no longer is that file, or a file that is
// no longer empty, is left as it is (0): it is not the file that was found empty.
uint8_t RemoveOsFile(std::string_view name, const OsFileIdentity* still_empty = nullptr);

// The identity of the named file, if it exists, without creating anything.
struct OsIdentityResult {
  OsFileIdentity identity;
  bool exists = false;
};
OsIdentityResult IdentifyOsFile(std::string_view name);

// The exclusive lock that every run holds on its output, so that a second run in the same folder
// waits for the first. Taken while another process holds it, it is tried again every few
// milliseconds, for at most `patience_ms` (0: once, negative: without end); a user break ends the
// waiting. A file system without locks grants it at once, unguarded. Closing the file releases it.
enum class OsLockState { Taken, StillHeld, BreakSeen };
OsLockState LockOsFile(OsFile file, int64_t patience_ms);

// Makes `to` hold exactly the bytes of `from`: copies them over its old bytes at kernel speed
// where the kernel can, block by block otherwise, then cuts it to their length. A copy that
// fails midway leaves the old bytes after the part copied.
uint8_t CopyOsFileContents(OsFile from, OsFile to);
