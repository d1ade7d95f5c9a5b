// What quorvant-card needs of the operating system: child programs, the break signals, the
// terminal, private folders and the final placing of a result. Failures come back as German
// texts in the result records, worded by the companions' DescribeSystemError; nothing here ends
// the program. Reading files and telling them apart is the companions' (companions/files.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ChildResult {
  bool started = false;    // false when the batch was stopping or the program could not start
  int status = -1;         // exit status, or 128 + N after signal N
  bool timed_out = false;  // ended by the card at the deadline
  std::string out;         // standard output, exact bytes
  std::string err;         // standard error, exact bytes
};

struct ChildLimits {
  // Bytes of address space the child may map, set before it reads anything; 0 for no limit.
  // Builds with the sanitizers set none: their shadow memory alone is larger than any limit.
  int64_t address_space = 0;
  // When the child and its process group are killed; the job's deadline, shared by its children.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Whether this build sets ChildLimits::address_space (it does not under the sanitizers).
bool LimitsAddressSpace();

// Runs `program` with `args` in `directory`, standard input from /dev/null, both outputs
// captured, the environment extended by `extra_environment` ("NAME=value"), in a session and
// process group of its own, under `limits`. It ends when the card ends, however the card ends.
// While it runs it is known to StopAllChildren; once the batch is stopping no child starts.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& directory,
                     const std::vector<std::string>& extra_environment, const ChildLimits& limits);

// Blocks the break signals (INT, TERM, HUP) in the calling thread and every thread it starts,
// so that only WaitForBreak sees them; children get them back at their defaults.
void HoldBreakSignals();

// Waits up to `milliseconds` for a break signal; true when one came.
bool WaitForBreak(int milliseconds);

// From now on no child starts, and every running one is asked to end (SIGTERM to its group).
void StopAllChildren();
bool IsStopping();

bool IsTerminal(int descriptor);
int TerminalColumns(int descriptor);  // 0 when unknown
int CountProcessors();
// How many jobs the open-file limit leaves room for, each with its pipes and its folder's lock.
int CountJobsDescriptorsAllow();
std::optional<int64_t> AvailableMemory();  // bytes the kernel counts as available

// The folder holding the running program, from /proc/self/exe; empty when unknown.
std::string OwnProgramFolder();
bool IsRunnable(const std::string& path);

bool IsPlainFile(const std::string& path);  // a regular file, links followed

// A job's private folder and the lock that says a live run holds it.
struct PrivateFolder {
  std::string path;  // empty when it could not be made
  int lock = -1;     // the folder itself, open and locked (flock) while the job lives
};

// Creates a private folder "<inside>/.quorvant-card-XXXXXX" (mode 0700), locked; its path is
// empty on failure, with the reason in `error`.
PrivateFolder MakePrivateFolder(const std::string& inside, std::string& error);
// Removes the folder and everything in it (it holds only files this program made), then lets go
// of its lock.
void RemovePrivateFolder(PrivateFolder& folder);
// Removes the private folders in `inside` that are this user's and that no live run holds: what
// a card killed outright (kill -9, a power cut) left behind.
void RemoveStaleFolders(const std::string& inside);

enum class PlaceOutcome { Placed, Exists, Failed };
// Moves `from` to `to` by one rename on the same file system. Without `replace` an existing `to`
// (of any kind, links included) is never touched. `error` tells a failure.
PlaceOutcome PlaceFile(const std::string& from, const std::string& to, bool replace,
                       std::string& error);

// Flushes an existing file to the disk, so that a rename cannot publish a half-written one.
bool SyncFile(const std::string& path, std::string& error);
