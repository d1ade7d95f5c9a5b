// The numbered channels. In order: records and checks; transfers; the channel operations; the
// output copy; integers; the span walk's transfers.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "bitmap/files.h"
#include "bitmap/ink.h"
#include "bitmap/layout.h"
#include "bitmap/little_endian.h"
#include "bitmap/step_hook.h"
#include "bitmap/walk.h"
#include "console/endings.h"
#include "console/report.h"
#include "platform/failure_numbers.h"
#include "platform/files.h"

WalkStepHooks* walk_step_hooks = nullptr;

namespace {

enum class Granted { ReadWrite, WriteOnly, ReadOnly };

struct ChannelRecord {
  bool open = false;
  OsFile file;
  Granted granted = Granted::ReadOnly;
  OsFileIdentity identity;
  int64_t block_size = 0;
};

std::array<ChannelRecord, LastChannel + 1> channels;  // index 0 unused

bool IsOpen(Channel channel) {
  return channel >= 1 && channel <= LastChannel && channels[static_cast<size_t>(channel)].open;
}

ChannelRecord& RecordOf(Channel channel) { return channels[static_cast<size_t>(channel)]; }

void CloseRecord(Channel channel) {
  ChannelRecord& record = RecordOf(channel);
  CloseOsFile(record.file);
  record = {};
}

// A write that the medium cannot take in full closes its channel before the failure is reported.
[[noreturn]] void FailRefusedWrite(Channel channel, uint8_t failure, std::source_location where) {
  if (failure == FailureDiskFull) CloseRecord(channel);
  EndWithFailure(failure, where);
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

// --- transfers -----------------------------------------------------------------------------------

void WriteThrough(Channel channel, int64_t position, std::span<const uint8_t> bytes,
                  std::source_location where) {
  OsTransferResult put =
      WriteOsFile(RecordOf(channel).file, position - 1, bytes.data(), bytes.size());
  if (put.failure != 0) FailRefusedWrite(channel, put.failure, where);
}

// Returns how many of the bytes came from the file; the rest read as 0.
size_t ReadThrough(Channel channel, int64_t position, std::span<uint8_t> into,
                   std::source_location where) {
  OsTransferResult got = ReadOsFile(RecordOf(channel).file, position - 1, into.data(), into.size());
  if (got.failure != 0) EndWithFailure(got.failure, where);
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(got.count), into.end(), uint8_t{0});
  return got.count;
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

// Makes the opened file the channel's. A length that cannot be taken closes the file and ends
// the run: the channel is not yet open then.
void Register(Channel channel, const GrantedOpen& opened, std::source_location where) {
  const OsLengthResult length = OsFileLength(opened.result.file);
  if (length.failure != 0) {
    CloseOsFile(opened.result.file);
    EndWithFailure(length.failure, where);
  }
  RecordOf(channel) = {true, opened.result.file, opened.granted, opened.result.identity,
                       opened.result.block_size};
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
  ReadHeldAt(channel, position, into, where);
}

void WriteAt(Channel channel, int64_t position, std::span<const uint8_t> bytes,
             std::source_location where) {
  CheckUserBreak();
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  if (record.granted == Granted::ReadOnly) EndWithFailure(FailurePathFileAccess, where);
  WriteThrough(channel, position, bytes, where);
}

size_t ReadHeldAt(Channel channel, int64_t position, std::span<uint8_t> into,
                  std::source_location where) {
  CheckUserBreak();
  CheckPosition(position, where);
  OpenRecord(channel, where);
  return ReadThrough(channel, position, into, where);
}

int64_t FileLength(Channel channel, std::source_location where) {
  CheckUserBreak();
  ChannelRecord& record = OpenRecord(channel, where);
  OsLengthResult length = OsFileLength(record.file);
  if (length.failure != 0) EndWithFailure(length.failure, where);
  return length.length;
}

void CloseChannel(Channel channel, std::source_location) {
  if (IsOpen(channel)) CloseRecord(channel);
}

void CloseAll() {
  for (Channel channel = 1; channel <= LastChannel; ++channel) CloseChannel(channel);
}

namespace {

bool IsFileOpen(const OsFileIdentity& identity) {
  for (Channel channel = 1; channel <= LastChannel; ++channel) {
    if (IsOpen(channel) && RecordOf(channel).identity == identity) return true;
  }
  return false;
}

void RemoveUnlessOpen(FileName name, const OsFileIdentity* still_empty,
                      std::source_location where) {
  CheckUserBreak();
  if (name.held.empty()) EndWithFailure(FailureBadFileNameOrNumber, where);
  OsIdentityResult named = IdentifyOsFile(name);
  if (named.exists && IsFileOpen(named.identity)) EndWithFailure(FailureFileAlreadyOpen, where);
  if (uint8_t failure = RemoveOsFile(name, still_empty)) EndWithFailure(failure, where);
}

}  // namespace

void RemoveFile(FileName name, std::source_location where) {
  RemoveUnlessOpen(name, nullptr, where);
}

void CloseAndRemoveIfEmpty(Channel channel, FileName name, std::source_location where) {
  const OsFileIdentity identity = OpenRecord(channel, where).identity;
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
  NoteOutputResolved();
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
  return named.exists && named.identity == RecordOf(channel).identity;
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

// Every write goes straight to the file: nothing is left to write back before the report.
void InstallFileClosing() { InstallFileEndings(nullptr, CloseAll); }

// --- the span walk's transfers ------------------------------------------------------------------

namespace {

// The ink bytes of [from, to) through the descriptor, a run of them per write, so a write the
// disk refuses leaves the bytes before it and fails with its failure.
void WriteInkRuns(Channel channel, int64_t position, InkRow ink, size_t from, size_t to,
                  std::source_location where) {
  static const uint8_t zeros[InkSpanLimit] = {};
  const OsFile file = RecordOf(channel).file;
  for (size_t i = NextInk(ink, from, to); i < to; i = NextInk(ink, i, to)) {
    size_t end = i + 1;
    while (end < to && IsInk(ink, end)) ++end;
    const OsTransferResult put =
        WriteOsFile(file, position - 1 + static_cast<int64_t>(i), zeros, end - i);
    if (put.failure != 0) FailRefusedWrite(channel, put.failure, where);
    i = end;
  }
}

// Ink from `first` to `last` (both ink) in one read and one write of the bytes between, as far
// as the file reaches; beyond that, run by run.
void StampSpan(Channel channel, int64_t position, InkRow ink, size_t first, size_t last,
               std::source_location where) {
  static uint8_t bytes[InkSpanLimit];
  const OsFile file = RecordOf(channel).file;
  const int64_t offset = position - 1 + static_cast<int64_t>(first);
  const OsTransferResult got = ReadOsFile(file, offset, bytes, last - first + 1);
  if (got.failure != 0) EndWithFailure(got.failure, where);
  const size_t end = first + got.count;  // the file's end as this read found it
  if (got.count > 0) {
    const size_t inside_last = LastInkBefore(ink, end);
    ClearInk(bytes, ink, first, inside_last);
    // A write refused midway has put the bytes before it, each ink or unchanged: the file holds
    // what single writes up to the first refused ink byte leave.
    const OsTransferResult put = WriteOsFile(file, offset, bytes, inside_last - first + 1);
    if (put.failure != 0) FailRefusedWrite(channel, put.failure, where);
  }
  WriteInkRuns(channel, position, ink, end, last + 1, where);
}

}  // namespace

bool ShareFile(Channel one, Channel other) {
  return IsOpen(one) && IsOpen(other) && RecordOf(one).identity == RecordOf(other).identity;
}

void ReadSpanAt(Channel channel, int64_t position, std::span<uint8_t> into,
                std::source_location where) {
  CheckPosition(position, where);
  OpenRecord(channel, where);
  ReadThrough(channel, position, into, where);
}

void WriteInkAt(Channel channel, int64_t position, InkRow ink, size_t first, size_t last,
                std::source_location where) {
  CheckPosition(position + static_cast<int64_t>(first), where);
  CheckPosition(position + static_cast<int64_t>(last), where);
  const ChannelRecord& record = OpenRecord(channel, where);
  if (record.granted == Granted::ReadOnly) EndWithFailure(FailurePathFileAccess, where);
  if (record.granted == Granted::WriteOnly) {
    WriteInkRuns(channel, position, ink, first, last + 1, where);
    return;
  }
  // Spans of whole blocks that hold ink: a block is left out where the next ink lies beyond it.
  const int64_t block = record.block_size;
  const int64_t base = position - 1;  // file offset of index 0
  const auto block_end = [&](size_t i) {
    return static_cast<size_t>(((base + static_cast<int64_t>(i)) / block + 1) * block - base);
  };
  for (size_t span_first = first; span_first <= last;) {
    size_t span_last = last;
    for (size_t boundary = block_end(span_first); boundary <= last;
         boundary += static_cast<size_t>(block)) {
      const size_t next = NextInk(ink, boundary, last + 1);
      if (next >= boundary + static_cast<size_t>(block)) {
        span_last = LastInkBefore(ink, boundary);
        break;
      }
    }
    StampSpan(channel, position, ink, span_first, span_last, where);
    span_first = NextInk(ink, span_last + 1, last + 1);
  }
}
