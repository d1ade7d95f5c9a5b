// The numbered channels. In order: records and checks; transfers past the cache; the channel
// operations; the output copy; integers; the span walk's transfers; the slow paths of the walk.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "bitmap/cache.h"
#include "bitmap/files.h"
#include "bitmap/layout.h"
#include "bitmap/little_endian.h"
#include "bitmap/step_hook.h"
#include "bitmap/walk.h"
#include "console/endings.h"
#include "console/report.h"
#include "platform/failure_numbers.h"
#include "platform/files.h"
#include "platform/mapped.h"

namespace {

enum class Granted { ReadWrite, WriteOnly, ReadOnly };

struct ChannelRecord {
  bool open = false;
  OsFile file;
  Granted granted = Granted::ReadOnly;
  CachedFile* cache = nullptr;
};

std::array<ChannelRecord, LastChannel + 1> channels;  // index 0 unused

bool IsOpen(Channel channel) {
  return channel >= 1 && channel <= LastChannel && channels[static_cast<size_t>(channel)].open;
}

ChannelRecord& RecordOf(Channel channel) { return channels[static_cast<size_t>(channel)]; }

void ForgetMapWindow(const CachedFile* file);

void CloseWithoutFlush(Channel channel) {
  ChannelRecord& record = RecordOf(channel);
  if (record.cache->users == 1) ForgetMapWindow(record.cache);
  DetachCache(channel, *record.cache);
  CloseOsFile(record.file);
  record = {};
}

ChannelRecord& OpenRecord(Channel channel, std::source_location where) {
  if (!IsOpen(channel)) EndWithFailure(FailureBadFileNameOrNumber, where);
  return RecordOf(channel);
}

void CheckChannelFree(Channel channel, std::source_location where) {
  if (channel < 1 || channel > LastChannel) EndWithFailure(FailureBadFileNameOrNumber, where);
  if (IsOpen(channel)) EndWithFailure(FailureFileAlreadyOpen, where);
}

void CheckPosition(int64_t position, std::source_location where) {
  if (position < 1 || position > LastFilePosition) EndWithFailure(FailureBadRecordNumber, where);
}

// --- transfers past the cache ------------------------------------------------------------------

// A channel that may not read cannot fill a block.
void WriteThrough(Channel channel, int64_t position, std::span<const uint8_t> bytes,
                  std::source_location where) {
  ChannelRecord& record = RecordOf(channel);
  OsTransferResult put = WriteOsFile(record.file, position - 1, bytes.data(), bytes.size());
  if (put.failure != 0) FailRefusedWrite(channel, put.failure, where);
  NoteWrittenThrough(*record.cache, position, bytes);
}

void ReadThrough(Channel channel, int64_t position, std::span<uint8_t> into,
                 std::source_location where) {
  OsTransferResult got = ReadOsFile(RecordOf(channel).file, position - 1, into.data(), into.size());
  if (got.failure != 0) EndWithFailure(got.failure, where);
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(got.count), into.end(), uint8_t{0});
}

OsAccess AccessOf(Granted granted) {
  switch (granted) {
    case Granted::ReadWrite:
      return OsAccess::ReadWrite;
    case Granted::WriteOnly:
      return OsAccess::WriteOnly;
    case Granted::ReadOnly:
      break;
  }
  return OsAccess::ReadOnly;
}

struct GrantedOpen {
  OsOpenResult result;
  Granted granted = Granted::ReadOnly;
};

// The access tried at each step of ReadWrite's retries: 0 ReadWrite, 1 WriteOnly, 2 ReadOnly.
constexpr Granted GrantedSteps[] = {Granted::ReadWrite, Granted::WriteOnly, Granted::ReadOnly};

// ReadWrite asks for less access each time it is refused, down to the last step allowed:
// 0 ReadWrite, 1 WriteOnly, 2 ReadOnly.
GrantedOpen OpenGranted(FileName name, size_t first_step, size_t last_step) {
  GrantedOpen opened;
  for (size_t step = first_step; step <= last_step; ++step) {
    opened.granted = GrantedSteps[step];
    opened.result = OpenOsFile(name, AccessOf(opened.granted));
    if (opened.result.failure == 0 || !opened.result.refused) break;
  }
  return opened;
}

// The same retries on a name resolved once, so that each of them reaches the same file.
GrantedOpen OpenGrantedResolved(const OsResolvedName& resolved, size_t last_step) {
  GrantedOpen opened;
  for (size_t step = 0; step <= last_step; ++step) {
    opened.granted = GrantedSteps[step];
    opened.result = OpenOsResolvedName(resolved, AccessOf(opened.granted));
    if (opened.result.failure == 0 || !opened.result.refused) break;
  }
  return opened;
}

// Makes the opened file the channel's. May end the run: the channel is not yet open then.
void Register(Channel channel, const GrantedOpen& opened, std::source_location where) {
  CachedFile* cache = AttachCache(channel, opened.result, where);
  RecordOf(channel) = {true, opened.result.file, opened.granted, cache};
}

// Long enough that a run waiting behind an ordinary one says nothing.
constexpr int64_t LongLockWaitMs = 2000;
// How long a holder the system cannot name is waited for, and how often the holder is looked at.
constexpr int64_t UnknownHolderWaitMs = 30000;
constexpr int64_t HolderCheckMs = 100;

// Takes the output's lock, waiting only for another run of the tool by the same user: anybody who
// can read a file can lock it, and a stranger's lock must not hold the run for ever. A holder
// proven to be someone else ends the run before the copy with failure 70, one the system cannot
// name after a bounded wait; a user break while waiting ends it with the break report.
void WaitForLock(OsFile file, OsFile other, FileName name, std::source_location where) {
  OsLockState state = LockOsFile(file, 0);
  if (state == OsLockState::StillHeld) NoteLockWait();
  const auto start = std::chrono::steady_clock::now();
  const std::string shown(name.held);
  bool noticed = false;
  const auto give_up = [&](std::string_view line) {
    CloseOsFile(file);
    CloseOsFile(other);
    if (line.empty()) EndWithBreak();
    PutAside(line);
    EndWithFailure(FailurePermissionDenied, where);
  };
  while (state == OsLockState::StillHeld) {
    const OsLockHolder holder = FindOsLockHolder(file);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (holder.kind == OsLockHolderKind::Other) {
      give_up(shown + " ist von Prozess " + std::to_string(holder.process) + " gesperrt");
    }
    if (holder.kind == OsLockHolderKind::Unknown &&
        waited >= std::chrono::milliseconds(UnknownHolderWaitMs)) {
      give_up(shown + " ist gesperrt, von einem Prozess, den das System nicht nennt");
    }
    if (!noticed && waited >= std::chrono::milliseconds(LongLockWaitMs)) {
      PutAside("quorvant: warte auf einen anderen Lauf, der " + shown + " bearbeitet");
      noticed = true;
    }
    state = LockOsFile(file, HolderCheckMs);
  }
  if (state == OsLockState::BreakSeen) give_up("");
}

}  // namespace

// A write that the medium cannot take in full closes its channel before the failure is reported.
void FailRefusedWrite(Channel channel, uint8_t failure, std::source_location where) {
  if (failure == FailureDiskFull) CloseWithoutFlush(channel);
  EndWithFailure(failure, where);
}

// --- the channel operations --------------------------------------------------------------------

Channel FreeChannel() {
  for (Channel channel = 1; channel <= LastChannel; ++channel) {
    if (!IsOpen(channel)) return channel;
  }
  return LastChannel;  // the tool never holds more than two files open
}

void OpenFile(FileName name, Channel channel, OpenMode mode, std::source_location where) {
  CheckUserBreak();
  if (name.held.empty()) EndWithFailure(FailureBadFileNameOrNumber, where);
  if (uint8_t failure = CheckOsFileName(name.held)) EndWithFailure(failure, where);
  CheckChannelFree(channel, where);

  const GrantedOpen opened = OpenGranted(name, mode == OpenMode::ReadWrite ? 0 : 2, 2);
  if (opened.result.failure != 0) EndWithFailure(opened.result.failure, where);
  Register(channel, opened, where);
}

void ReadAt(Channel channel, int64_t position, std::span<uint8_t> into,
            std::source_location where) {
  CheckUserBreak();
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  if (!CacheEnabled || record.granted == Granted::WriteOnly) {
    WriteBackAll();
    ReadThrough(channel, position, into, where);
    return;
  }
  for (size_t i = 0; i < into.size(); ++i) {
    into[i] = ReadCachedByte(channel, *record.cache, record.file,
                             position + static_cast<int64_t>(i), where);
  }
}

void WriteAt(Channel channel, int64_t position, std::span<const uint8_t> bytes,
             std::source_location where) {
  CheckUserBreak();
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  if (record.granted == Granted::ReadOnly) EndWithFailure(FailurePathFileAccess, where);
  if (!CacheEnabled || record.granted == Granted::WriteOnly) {
    WriteBackAll();
    WriteThrough(channel, position, bytes, where);
    return;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    WriteCachedByte(channel, *record.cache, record.file, position + static_cast<int64_t>(i),
                    bytes[i], where);
  }
}

size_t ReadHeldAt(Channel channel, int64_t position, std::span<uint8_t> into,
                  std::source_location where) {
  CheckUserBreak();
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  WriteBackAll();  // what was written reads back from the file itself
  OsTransferResult got = ReadOsFile(record.file, position - 1, into.data(), into.size());
  if (got.failure != 0) EndWithFailure(got.failure, where);
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(got.count), into.end(), uint8_t{0});
  return got.count;
}

int64_t FileLength(Channel channel, std::source_location where) {
  CheckUserBreak();
  ChannelRecord& record = OpenRecord(channel, where);
  OsLengthResult length = OsFileLength(record.file);
  if (length.failure != 0) EndWithFailure(length.failure, where);
  return CachedLength(*record.cache, length.length);  // written, not yet on disk, included
}

void CloseChannel(Channel channel, std::source_location) {
  if (!IsOpen(channel)) return;
  // What the walk wrote goes to disk before anything else of the run happens, so a refusal
  // shows where the uncached walk would have shown it.
  WriteBackAll();
  CloseWithoutFlush(channel);
}

void CloseAll() {
  for (Channel channel = 1; channel <= LastChannel; ++channel) CloseChannel(channel);
}

namespace {

void RemoveUnlessOpen(FileName name, const OsFileIdentity* still_empty,
                      std::source_location where) {
  CheckUserBreak();
  if (name.held.empty()) EndWithFailure(FailureBadFileNameOrNumber, where);
  OsIdentityResult named = IdentifyOsFile(name);
  if (named.exists && IsFileCached(named.identity)) EndWithFailure(FailureFileAlreadyOpen, where);
  if (uint8_t failure = RemoveOsFile(name, still_empty)) EndWithFailure(failure, where);
}

}  // namespace

void RemoveFile(FileName name, std::source_location where) {
  RemoveUnlessOpen(name, nullptr, where);
}

void CloseAndRemoveIfEmpty(Channel channel, FileName name, std::source_location where) {
  const OsFileIdentity identity = OpenRecord(channel, where).cache->identity;
  CloseChannel(channel, where);
  RemoveUnlessOpen(name, &identity, where);
}

// --- the output copy ---------------------------------------------------------------------------

void OpenFileAsCopy(FileName from_name, FileName to_name, Channel channel,
                    std::span<const FileName> kept_names, std::source_location where) {
  CheckChannelFree(channel, where);
  OsOpenResult from = OpenOsFile(from_name, OsAccess::ReadOnly);
  if (from.failure != 0) EndWithFailure(from.failure, where);
  // Looked up once, links followed only where their owner may lead there; the in-place check and
  // every retry use that one resolution.
  OsResolvedName resolved = ResolveOsName(to_name);
  // The file stamped in place takes the access OpenFile would grant; one to copy into must write.
  const bool in_place = resolved.exists && resolved.identity == from.identity;
  const GrantedOpen to = OpenGrantedResolved(resolved, in_place ? 2 : 1);
  ReleaseOsResolvedName(resolved);
  const auto fail = [&](uint8_t failure) {
    CloseOsFile(to.result.file);  // a file that did not open is passed over
    CloseOsFile(from.file);
    EndWithFailure(failure, where);
  };
  if (to.result.failure != 0) fail(to.result.failure);
  for (const FileName& kept : kept_names) {
    OsIdentityResult input = IdentifyOsFile(kept);
    if (input.exists && input.identity == to.result.identity) fail(FailurePathFileAccess);
  }
  // From before the copy to the channel's close, so that no other run changes the file between.
  WaitForLock(to.result.file, from.file, to_name, where);
  // A file that appeared under the destination name meanwhile is left as it is, too.
  if (to.result.identity != from.identity) {
    if (uint8_t failure = CopyOsFileContents(from.file, to.result.file)) fail(failure);
  }
  CloseOsFile(from.file);
  // The descriptor written into is the channel: the name is not looked up again.
  Register(channel, to, where);
}

bool IsFileOfChannel(FileName name, Channel channel) {
  if (!IsOpen(channel)) return false;
  const OsIdentityResult named = IdentifyOsFile(name);
  return named.exists && named.identity == RecordOf(channel).cache->identity;
}

// --- integers ----------------------------------------------------------------------------------

int32_t ReadInt32At(Channel channel, int64_t position, std::source_location where) {
  uint8_t bytes[4] = {};
  ReadAt(channel, position, bytes, where);
  return static_cast<int32_t>(ReadLittleEndian(bytes, 4));
}

int16_t ReadInt16At(Channel channel, int64_t position, std::source_location where) {
  uint8_t bytes[2] = {};
  ReadAt(channel, position, bytes, where);
  return static_cast<int16_t>(ReadLittleEndian(bytes, 2));
}

void InstallFileClosing() { InstallFileEndings(WriteBackAll, CloseAll); }

// --- the span walk's transfers ------------------------------------------------------------------

namespace {

// The part of the output that the span walk's stores go through: one window at a time, so that
// what the stores touch stays a small constant of memory.
constexpr int64_t MapWindowBytes = 256 * 1024;

struct MapWindow {
  const CachedFile* file = nullptr;
  OsMapping mapping;
  bool refused = false;  // the file cannot be mapped, or a store faulted: write through instead
};
MapWindow map_window;

void ForgetMapWindow(const CachedFile* file) {
  if (map_window.file != file) return;
  UnmapOsFile(map_window.mapping);
  map_window = {};
}

// A window over bytes [offset, offset + length) of the file, unless it cannot be had.
const OsMapping* WindowOver(const ChannelRecord& record, int64_t offset, size_t length) {
  if (map_window.file != record.cache) {
    ForgetMapWindow(map_window.file);
    map_window.file = record.cache;
  }
  if (map_window.refused) return nullptr;
  OsMapping& mapping = map_window.mapping;
  if (mapping.bytes != nullptr && offset >= mapping.offset &&
      offset + static_cast<int64_t>(length) <=
          mapping.offset + static_cast<int64_t>(mapping.length))
    return &mapping;
  UnmapOsFile(mapping);
  const int64_t page = OsPageSize();
  const int64_t first = offset / page * page;
  const int64_t end = (offset + static_cast<int64_t>(length) + page - 1) / page * page;
  mapping =
      MapOsFile(record.file, first, static_cast<size_t>(std::max(end - first, MapWindowBytes)));
  if (mapping.bytes == nullptr) map_window.refused = true;
  return mapping.bytes != nullptr ? &mapping : nullptr;
}

bool IsInk(const uint64_t* ink, size_t i) { return (ink[i / 64] >> (i % 64) & 1) != 0; }

// The ink bytes of [from, to) through the descriptor, a run of them per write, so a write the
// disk refuses leaves the bytes before it and fails with its failure.
void WriteInkRuns(Channel channel, int64_t position, const uint64_t* ink, size_t from, size_t to,
                  std::source_location where) {
  static const uint8_t zeros[InkSpanLimit] = {};
  ChannelRecord& record = RecordOf(channel);
  for (size_t i = from; i < to;) {
    if (!IsInk(ink, i)) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < to && IsInk(ink, end)) ++end;
    const int64_t offset = position - 1 + static_cast<int64_t>(i);
    const OsTransferResult put = WriteOsFile(record.file, offset, zeros, end - i);
    record.cache->disk_length =
        std::max(record.cache->disk_length, offset + static_cast<int64_t>(put.count));
    if (put.failure != 0) FailRefusedWrite(channel, put.failure, where);
    i = end;
  }
}

}  // namespace

bool ShareFile(Channel one, Channel other) {
  return IsOpen(one) && IsOpen(other) && RecordOf(one).cache == RecordOf(other).cache;
}

void ReadSpanAt(Channel channel, int64_t position, std::span<uint8_t> into,
                std::source_location where) {
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  if (record.cache->last_dirty != 0) WriteBackAll();
  ReadThrough(channel, position, into, where);
}

// Inside the file the ink goes in by stores through a shared mapping, which change exactly the
// bytes stored however other writers use the file meanwhile; past its end, and where no mapping
// can be had, by writes of each run of ink, so the file grows exactly to its last ink byte.
void WriteInkAt(Channel channel, int64_t position, const uint64_t* ink, size_t count,
                std::source_location where) {
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  size_t first = 0;  // the first ink byte, a word at a time
  while (first < count && ink[first / 64] == 0) first += 64;
  while (first < count && !IsInk(ink, first)) ++first;
  if (first >= count) return;  // the byte walk writes nothing here, so nothing can fail
  CheckPosition(position + static_cast<int64_t>(count) - 1, where);
  if (record.granted == Granted::ReadOnly) EndWithFailure(FailurePathFileAccess, where);
  CachedFile& file = *record.cache;
  LeaveCache(file);
  const int64_t offset = position - 1;
  const auto inside = static_cast<size_t>(
      std::clamp<int64_t>(file.disk_length - offset, 0, static_cast<int64_t>(count)));
  size_t written = 0;
  if (inside > first && record.granted == Granted::ReadWrite) {
    if (const OsMapping* window = WindowOver(record, offset, inside)) {
      if (StoreZerosAt(*window, static_cast<size_t>(offset - window->offset), ink, inside)) {
        written = inside;
      } else {
        ForgetMapWindow(&file);  // the writes below tell why the store could not be made
        map_window = {&file, {}, true};
      }
    }
  }
  WriteInkRuns(channel, position, ink, written, count, where);
}

// --- the slow paths of the walk ----------------------------------------------------------------

uint8_t ReadByteAtSlowly(Channel channel, int64_t position, std::source_location where) {
  uint8_t byte = 0;
  ReadAt(channel, position, std::span<uint8_t>(&byte, 1), where);
  return byte;
}

void WriteByteAtSlowly(Channel channel, int64_t position, uint8_t value,
                       std::source_location where) {
  WriteAt(channel, position, std::span<const uint8_t>(&value, 1), where);
}
