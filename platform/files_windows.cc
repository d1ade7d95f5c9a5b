// Windows files. In order: GetLastError to failure numbers; name checks; open and create;
// positioned transfers; length, close and removal; the whole-file copy.
//
// An OsFile holds the handle as a 32-bit number: Windows keeps kernel handles within 32 bits
// for 32-bit processes' sake and documents that they may be sign-extended, so -1 stays
// INVALID_HANDLE_VALUE. Names are case-insensitive on Windows already; nothing is completed.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/failure_numbers.h"
#include "platform/file_rules.h"
#include "platform/files.h"
#include "platform/names_windows.h"
#include "platform/signals.h"

namespace {

// --- GetLastError to failure numbers --------------------------------------------------------

// What the failing call was doing: looking a name up or opening it, creating a missing file,
// reading or taking a length, writing (truncating and copying too), removing.
enum class Operation { Open, Create, Read, Write, Remove };

bool IsDiskError(DWORD error) {
  switch (error) {
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return true;
    default:
      return false;
  }
}

// The one GetLastError table, as the errno table is on POSIX. A removal tells only a
// write-protected medium and a disk error from a name that matches no file.
uint8_t FailureFromLastError(DWORD error, Operation operation) {
  const bool transfer = operation == Operation::Read || operation == Operation::Write;
  if (operation == Operation::Remove && error != ERROR_WRITE_PROTECT && !IsDiskError(error)) {
    return FailureFileNotFound;
  }
  if (IsDiskError(error)) return FailureDeviceIo;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FailurePathNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return FailureBadFileName;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return transfer ? FailurePathFileAccess : FailureBadFileName;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return FailureDeviceUnavailable;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      if (operation == Operation::Create) return FailureTooManyFiles;
      return operation == Operation::Write ? FailureDiskFull : FailurePathFileAccess;
    case ERROR_CANNOT_MAKE:
      return operation == Operation::Create ? FailureTooManyFiles : FailurePathFileAccess;
    case ERROR_FILE_TOO_LARGE:
      return operation == Operation::Write ? FailureDiskFull : FailurePathFileAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return FailurePermissionDenied;
    case ERROR_NOT_READY:
      return FailureDiskNotReady;
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_WRONG_DISK:
      return FailureMediumError;
    case ERROR_WRITE_FAULT:
      return FailureDeviceFault;
    default:  // ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE and the rest
      return FailurePathFileAccess;
  }
}

// A refusal of the access asked for, so that a smaller access may still be granted.
bool IsRefusal(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION || error == ERROR_WRITE_PROTECT;
}

HANDLE HandleOf(OsFile file) { return LongToHandle(file.descriptor); }

OsFile FileOf(HANDLE handle) { return {HandleToLong(handle)}; }

// --- name checks ----------------------------------------------------------------------------

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The names Windows opens as devices in every directory: the last component's stem, before any
// extension or colon and without trailing blanks, is one of them.
bool IsReservedDevice(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  std::string_view stem = slash == std::string_view::npos ? name : name.substr(slash + 1);
  stem = stem.substr(0, stem.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::string_view Plain[] = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : Plain) {
    if (EqualIgnoringAsciiCase(stem, device)) return true;
  }
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return EqualIgnoringAsciiCase(stem.substr(0, 3), "COM") ||
         EqualIgnoringAsciiCase(stem.substr(0, 3), "LPT");
}

// "\\.\" and "\\?\" reach devices and volumes past every check of a file name.
bool IsDeviceNamespace(std::string_view name) {
  return name.size() >= 4 && (name[0] == '\\' || name[0] == '/') &&
         (name[1] == '\\' || name[1] == '/') && (name[2] == '.' || name[2] == '?') &&
         (name[3] == '\\' || name[3] == '/');
}

// Windows finds a name in any case itself: the held spelling is the one used.
std::optional<std::wstring> WideName(OsName name) { return WideFromNameBytes(name.held); }

// The longest component, and the longest full path, the Win32 calls take without the long-path
// prefix, which the tool does not use (it would bypass the checks of a name above).
constexpr size_t LongestComponent = 255;
constexpr size_t LongestPath = MAX_PATH - 1;

// Too long for the system: a component of more than 255 characters, or a name whose full path
// exceeds MAX_PATH. Judged on the name alone, so that it fails alike whether or not its folders
// exist (a look-up would answer "path not found" for some and "file name" for others).
bool IsTooLong(const std::wstring& wide) {
  size_t component = 0;
  for (wchar_t c : wide) {
    component = c == L'\\' || c == L'/' ? 0 : component + 1;
    if (component > LongestComponent) return true;
  }
  const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  return full == 0 || full - 1 > LongestPath;  // the count includes the terminating NUL
}

// Failure 76 for a name whose drive does not exist is failure 68 on DOS.
uint8_t FailureForMissingPath(const std::wstring& name, DWORD error, Operation operation) {
  const uint8_t failure = FailureFromLastError(error, operation);
  if (failure != FailurePathNotFound || name.size() < 2 || name[1] != L':') return failure;
  const wchar_t root[] = {name[0], L':', L'\\', L'\0'};
  return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR ? FailureDeviceUnavailable : failure;
}

// --- open and create --------------------------------------------------------------------------

DWORD AccessFor(OsAccess access) {
  switch (access) {
    case OsAccess::ReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case OsAccess::WriteOnly:
      return GENERIC_WRITE;
    case OsAccess::ReadOnly:
      break;
  }
  return GENERIC_READ;
}

// Without a lock or a sharing restriction of the tool's own: another program's shows as a
// refusal.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OsOpenResult Failed(uint8_t failure, bool refused = false) {
  OsOpenResult result;
  result.failure = failure;
  result.refused = refused;
  return result;
}

OsFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return {information.dwVolumeSerialNumber,
          uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

// Only a disk file stays open; whatever else the name reached is refused as a device.
OsOpenResult Finish(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information)) {
    CloseHandle(handle);
    return Failed(FailureDeviceUnavailable);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return Failed(FailurePathFileAccess);
  }
  OsOpenResult result;
  result.file = FileOf(handle);
  result.identity = IdentityOf(information);
  // NTFS's cluster on every volume up to 16 TiB, and a multiple of FAT's smaller ones; asking
  // the volume would cost a call per open for a figure that only bounds the rewritten spans.
  result.block_size = 4096;
  return result;
}

HANDLE OpenHandle(const std::wstring& name, DWORD access, DWORD disposition) {
  return CreateFileW(name.c_str(), access, ShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace

// Windows lists no folder to find a name in another case.
void NoteOsRunName(std::string_view) {}

uint8_t CheckOsFileName(std::string_view name) {
  if (uint8_t failure = CheckToolFileName(name)) return failure;
  if (IsReservedDevice(name) || IsDeviceNamespace(name)) return FailureDeviceUnavailable;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '>' || c == '"' || c == '|') return FailureBadFileName;
    // A colon names a drive at the start; anywhere else a stream of a file, no file of its own.
    if (c == ':' && !(i == 1 && IsAsciiLetter(name[0]))) return FailureBadFileName;
  }
  const std::optional<std::wstring> wide = WideFromNameBytes(name);
  if (wide && !wide->empty() && IsTooLong(*wide)) return FailureBadFileName;
  return 0;
}

OsOpenResult OpenOsFile(OsName name, OsAccess access) {
  const std::optional<std::wstring> wide = WideName(name);
  if (!wide) return Failed(FailureBadFileName);
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      return Failed(FailureForMissingPath(*wide, error, Operation::Open));
    }
    // CREATE_NEW: a file that appeared meanwhile is opened below as it is, never truncated.
    HANDLE created = OpenHandle(*wide, AccessFor(access), CREATE_NEW);
    if (created != INVALID_HANDLE_VALUE) return Finish(created);
    const DWORD create_error = GetLastError();
    if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS) {
      return Failed(FailureForMissingPath(*wide, create_error, Operation::Create));
    }
  } else {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Failed(FailurePathFileAccess);
    if (access != OsAccess::ReadOnly && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Failed(FailurePathFileAccess, /*refused=*/true);
    }
  }
  HANDLE handle = OpenHandle(*wide, AccessFor(access), OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Failed(FailurePathFileAccess);  // gone meanwhile
    return Failed(FailureFromLastError(error, Operation::Open), IsRefusal(error));
  }
  return Finish(handle);
}

// --- positioned transfers --------------------------------------------------------------------

namespace {

constexpr size_t MostPerCall = size_t{1} << 30;

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

// One ReadFile or WriteFile after another, each at its own offset, until `count` bytes moved.
template <typename Call>
OsTransferResult Transfer(Operation operation, int64_t offset, size_t count, Call call) {
  OsTransferResult result;
  while (result.count < count) {
    OVERLAPPED at = At(offset + static_cast<int64_t>(result.count));
    DWORD moved = 0;
    const auto wanted = static_cast<DWORD>(std::min(count - result.count, MostPerCall));
    if (!call(result.count, wanted, &moved, &at)) {
      const DWORD error = GetLastError();
      // A read at or past the end of the file is the end, not a failure.
      if (operation != Operation::Read || error != ERROR_HANDLE_EOF) {
        result.failure = FailureFromLastError(error, operation);
      }
      break;
    }
    if (moved == 0) {  // the end of the file, or for a write a medium that took nothing: full
      if (operation == Operation::Write) result.failure = FailureDiskFull;
      break;
    }
    result.count += moved;
  }
  return result;
}

}  // namespace

OsTransferResult ReadOsFile(OsFile file, int64_t offset, uint8_t* into, size_t count) {
  return Transfer(Operation::Read, offset, count,
                  [&](size_t done, DWORD wanted, DWORD* moved, OVERLAPPED* at) {
                    return ReadFile(HandleOf(file), into + done, wanted, moved, at);
                  });
}

OsTransferResult WriteOsFile(OsFile file, int64_t offset, const uint8_t* from, size_t count) {
  return Transfer(Operation::Write, offset, count,
                  [&](size_t done, DWORD wanted, DWORD* moved, OVERLAPPED* at) {
                    return WriteFile(HandleOf(file), from + done, wanted, moved, at);
                  });
}

// --- length, close and removal ---------------------------------------------------------------

OsLengthResult OsFileLength(OsFile file) {
  OsLengthResult result;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(HandleOf(file), &size)) {
    result.failure = FailureFromLastError(GetLastError(), Operation::Read);
  } else {
    result.length = size.QuadPart;
  }
  return result;
}

void CloseOsFile(OsFile file) {
  if (file.descriptor != -1) CloseHandle(HandleOf(file));
}

OsIdentityResult IdentifyOsFile(OsName name) {
  OsIdentityResult result;
  const std::optional<std::wstring> wide = WideName(name);
  if (!wide) return result;
  // No access asked for: the attributes alone, granted whatever sharing another program chose.
  HANDLE handle = CreateFileW(wide->c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return result;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information)) {
    result.identity = IdentityOf(information);
    result.exists = true;
  }
  CloseHandle(handle);
  return result;
}

// The file is opened for deletion and checked through that one handle, then deleted through it:
// a name that meanwhile leads to another file is never removed for the one that was checked.
uint8_t RemoveOsFile(OsName name, const OsFileIdentity* still_empty) {
  const std::optional<std::wstring> wide = WideName(name);
  if (!wide) return FailureFileNotFound;
  HANDLE handle = CreateFileW(wide->c_str(), DELETE | FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return FailureFromLastError(GetLastError(), Operation::Remove);
  BY_HANDLE_FILE_INFORMATION information{};
  uint8_t failure = 0;
  if (!GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    failure = FailureFileNotFound;
  } else if (still_empty != nullptr &&
             (IdentityOf(information) != *still_empty || information.nFileSizeHigh != 0 ||
              information.nFileSizeLow != 0)) {
    failure = 0;  // not the file that was found empty: left alone
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    failure = FailurePathFileAccess;
  } else {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
      failure = FailureFromLastError(GetLastError(), Operation::Remove);
    }
  }
  CloseHandle(handle);  // the deletion takes effect here
  return failure;
}

// A byte range lock on the file's last possible byte, where no run reads or writes: Windows
// locks are mandatory, and one over the bytes themselves would stop the tool's other handles on
// the same file.
// Windows names are resolved by the system at each open; the link rule is the POSIX build's, as
// Windows links need a privilege ordinary users do not have.
OsResolvedName ResolveOsName(OsName name) {
  OsResolvedName result;
  result.entry = std::string(name.held);
  const OsIdentityResult found = IdentifyOsFile(name);
  result.exists = found.exists;
  result.identity = found.identity;
  return result;
}

OsOpenResult OpenOsResolvedName(const OsResolvedName& resolved, OsAccess access) {
  if (resolved.failure != 0) return Failed(resolved.failure);
  return OpenOsFile(resolved.entry, access);
}

void ReleaseOsResolvedName(OsResolvedName&) {}

// Windows does not tell who holds a byte-range lock: every holder is waited for a bounded time.
OsLockHolder FindOsLockHolder(OsFile) { return {}; }

OsLockState LockOsFile(OsFile file, int64_t patience_ms) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    OVERLAPPED last{};
    last.Offset = 0xFFFFFFFEu;
    last.OffsetHigh = 0xFFFFFFFFu;
    if (LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &last)) {
      return OsLockState::Taken;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) {
      return OsLockState::Taken;  // no locks here: the run goes on unguarded
    }
    if (IsBreakRequested()) return OsLockState::BreakSeen;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (patience_ms >= 0 && waited >= std::chrono::milliseconds(patience_ms)) {
      return OsLockState::StillHeld;
    }
    // Polled rather than waited for, so that a user break is seen at once.
    Sleep(5);
  }
}

// --- the whole-file copy ---------------------------------------------------------------------

namespace {

uint8_t CutTo(OsFile file, int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof end)) {
    return FailureFromLastError(GetLastError(), Operation::Write);
  }
  return 0;
}

}  // namespace

// Copied over the old bytes, then cut to the copy's length; a copy that fails midway is cut
// where it stopped, as a copy into a file cut first would end.
uint8_t CopyOsFileContents(OsFile from, OsFile to) {
  int64_t copied = 0;
  if (uint8_t failure = CopyOsFileByBlocks(from, to, copied)) {
    CutTo(to, copied);
    return failure;
  }
  return CutTo(to, copied);
}
