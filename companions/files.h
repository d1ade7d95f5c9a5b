// The file operations of the companion programs and quorvant-card, and the one German wording of
// what the system says: they report what failed, and each program words the message in its own
// voice with DescribeFileFailure or DescribeSystemError, never with the system's English text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class FileProblem {
  Open,         // the file could not be opened
  Inspect,      // its kind and size could not be learnt
  Directory,    // it is a directory
  NotRegular,   // it is no regular file (only where a regular file is required)
  TooLarge,     // it is longer than the reader takes
  Read,         // reading it failed
  Create,       // no temporary file could be made beside the output
  Permissions,  // the temporary file could not be given its mode
  Write,        // writing, syncing or closing the temporary file failed
  Rename,       // the temporary file could not take the output's name
};

struct FileFailure {
  FileProblem problem = FileProblem::Open;
  int error = 0;          // the system's error number, 0 where there is none
  int64_t size = 0;       // the file's length, for TooLarge
  int64_t limit = 0;      // the longest file the reader takes, for TooLarge
  std::string temporary;  // the temporary file, for Permissions and Write
};

// Up to `count` bytes from the start of the regular file at `path`, and its whole length.
// Opened without blocking, so that a FIFO cannot hold the run before its kind is checked.
std::optional<FileFailure> ReadFileStart(const std::string& path, size_t count, std::string& bytes,
                                         int64_t& length);

// The whole of the regular file at `path`, refused when it is longer than `largest` bytes.
// Opened without blocking, so that a FIFO cannot hold the run before its kind is checked.
std::optional<FileFailure> ReadWholeFile(const std::string& path, int64_t largest,
                                         std::string& bytes);

// A regular file held open to be read in parts where a reader needs them, opened as
// ReadWholeFile opens one and refused as it refuses one longer than `largest` bytes.
struct FileForParts {
  int descriptor = -1;
  int64_t length = 0;  // when it was opened
};
std::optional<FileFailure> OpenFileForParts(const std::string& path, int64_t largest,
                                            FileForParts& file);
// Up to `count` bytes from `offset` on: fewer where the file has grown shorter since.
std::optional<FileFailure> ReadFilePart(const FileForParts& file, int64_t offset, size_t count,
                                        std::string& bytes);
void CloseFileForParts(FileForParts& file);

// Writes `bytes` to a new temporary file beside `path` and renames it to `path`, so that `path`
// holds either its old contents or all of `bytes`, never a part. The temporary file is removed
// when anything fails.
std::optional<FileFailure> ReplaceFile(const std::string& path, std::string_view bytes);

// The same for a file made of `pieces` one after another, which may repeat one buffer, so that
// a large file of repeated rows is never held whole. Unless `durable`, the file is not forced
// onto the disk before it takes its name, so a crash of the system may leave it shorter: for a
// scratch picture that holds nothing of the user's, is made again in an instant, and whose
// readers refuse a file cut short.
std::optional<FileFailure> ReplaceFileWithPieces(const std::string& path,
                                                 std::span<const std::string_view> pieces,
                                                 bool durable = true);

// The directory part of `path` with its slash, "" for a name without one.
std::string DirectoryOf(const std::string& path);

// The German text for a system error number; "Systemfehler N" for a number without one.
std::string DescribeSystemError(int error);

// Which file a name leads to (device and inode, links followed), for telling that two names are
// one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentifyFile(const std::string& path);  // nullopt when nothing is there

// The one-line message for a failure with the file at `path`.
std::string DescribeFileFailure(const std::string& path, const FileFailure& failure);

// Removes the temporary file of a ReplaceFile in progress, if there is one; safe in a signal
// handler and in a last-resort ending.
void RemovePendingTemporary();
