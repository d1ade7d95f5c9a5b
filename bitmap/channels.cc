// The numbered channels. In order: records and checks; transfers past the cache; the channel
// operations; the whole-file copy; integers; the slow paths of the walk.
#include <algorithm>
#include <array>

#include "bitmap/cache.h"
#include "bitmap/files.h"
#include "bitmap/layout.h"
#include "bitmap/walk.h"
#include "console/endings.h"
#include "platform/failure_numbers.h"
#include "platform/files.h"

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

void CloseWithoutFlush(Channel channel) {
  ChannelRecord& record = RecordOf(channel);
  DetachCache(channel, *record.cache);
  CloseOsFile(record.file);
  record = {};
}

ChannelRecord& OpenRecord(Channel channel, std::source_location where) {
  if (!IsOpen(channel)) EndWithFailure(FailureBadFileNameOrNumber, where);
  return RecordOf(channel);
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

void OpenFile(std::string_view name, Channel channel, OpenMode mode, std::source_location where) {
  CheckUserBreak();
  if (name.empty()) EndWithFailure(FailureBadFileNameOrNumber, where);
  if (uint8_t failure = CheckOsFileName(name)) EndWithFailure(failure, where);
  if (channel < 1 || channel > LastChannel) EndWithFailure(FailureBadFileNameOrNumber, where);
  if (IsOpen(channel)) EndWithFailure(FailureFileAlreadyOpen, where);

  // ReadWrite asks for less access each time it is refused; ReadOnly asks once.
  const Granted mode_steps[] = {Granted::ReadWrite, Granted::WriteOnly, Granted::ReadOnly};
  const size_t first = mode == OpenMode::ReadWrite ? 0 : 2;
  OsOpenResult opened;
  Granted granted = Granted::ReadOnly;
  for (size_t step = first; step < std::size(mode_steps); ++step) {
    granted = mode_steps[step];
    opened = OpenOsFile(name, AccessOf(granted));
    if (opened.failure == 0 || !opened.refused) break;
  }
  if (opened.failure != 0) EndWithFailure(opened.failure, where);
  // May end the run: the channel is not yet open.
  CachedFile* cache = AttachCache(channel, opened, where);
  RecordOf(channel) = {true, opened.file, granted, cache};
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

void RemoveFile(std::string_view name, std::source_location where) {
  CheckUserBreak();
  if (name.empty()) EndWithFailure(FailureBadFileNameOrNumber, where);
  OsIdentityResult named = IdentifyOsFile(name);
  if (named.exists && IsFileCached(named.identity)) EndWithFailure(FailureFileAlreadyOpen, where);
  if (uint8_t failure = RemoveOsFile(name)) EndWithFailure(failure, where);
}

// --- the whole-file copy -----------------------------------------------------------------------

void CopyContents(std::string_view from_name, std::string_view to_name,
                  std::source_location where) {
  OsOpenResult from = OpenOsFile(from_name, OsAccess::ReadOnly);
  if (from.failure != 0) EndWithFailure(from.failure, where);
  OsIdentityResult existing = IdentifyOsFile(to_name);
  if (existing.exists && existing.identity == from.identity) {
    CloseOsFile(from.file);
    return;
  }
  OsOpenResult to = OpenOsFile(to_name, OsAccess::WriteOnly);
  uint8_t failure = to.failure;
  // A file that appeared under the destination name meanwhile is left as it is, too.
  if (failure == 0 && to.identity != from.identity)
    failure = CopyOsFileContents(from.file, to.file);
  CloseOsFile(to.file);  // a file that did not open is passed over
  CloseOsFile(from.file);
  if (failure != 0) EndWithFailure(failure, where);
}

// --- integers ----------------------------------------------------------------------------------

int32_t ReadInt32At(Channel channel, int64_t position, std::source_location where) {
  uint8_t bytes[4] = {};
  ReadAt(channel, position, bytes, where);
  return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
}

int16_t ReadInt16At(Channel channel, int64_t position, std::source_location where) {
  uint8_t bytes[2] = {};
  ReadAt(channel, position, bytes, where);
  return static_cast<int16_t>(uint16_t{bytes[0]} | uint16_t{bytes[1]} << 8);
}

void InstallFileClosing() { InstallFileEndings(WriteBackAll, CloseAll); }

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
