/*
 * Serves reads, writes, lengths and closes on numbered channels through a write-back block cache.
 * Channels that opened the same file, judged by identity, share one CachedFile, so a read on one
 * finds bytes another has written but not yet flushed. ReadAt and WriteAt go byte by byte through
 * BlockFor, whose block is then published in the channel's entry of channel_windows; a write-only
 * channel bypasses the cache after a flush. WriteCachedByte keeps a file's unflushed positions
 * strictly rising and from one channel, flushing first when a write would break that. Closing,
 * failing and breaking flush too, before the run goes on or ends.
 */
#include "bitmap/files.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "console/endings.h"
#include "platform/files.h"

// Indexed by channel number. The entries hold raw pointers into cache blocks, so they must be
// cleared before a block is refilled or released; ForgetWindows does that.
ChannelWindow channel_windows[LastChannel + 1];

namespace {

// The access the operating system really gave, which can be less than the caller asked for.
enum class Granted { ReadWrite, WriteOnly, ReadOnly };

// Owns the OS handle while open is true. The cache pointer is shared with other channels on the
// same file and counted in CachedFile::users; it stays valid because cached_files never moves its
// elements.
struct ChannelRecord {
  bool open = false;
  OsFile file;
  Granted granted = Granted::ReadOnly;
  CachedFile* cache = nullptr;
};

std::array<ChannelRecord, LastChannel + 1> channels;   // index 0 unused
std::array<CachedFile, LastChannel + 1> cached_files;  // at most one per open channel
// One clock for the blocks of all files, raised at each BlockFor call; a larger last_use means a
// more recent use.
uint64_t use_clock = 0;

bool IsOpen(Channel channel) {
  // The range test comes first, so a number outside 1 to LastChannel never indexes the array.
  return channel >= 1 && channel <= LastChannel && channels[static_cast<size_t>(channel)].open;
}

// Makes no check: the caller must already know that the channel is in range.
ChannelRecord& RecordOf(Channel channel) { return channels[static_cast<size_t>(channel)]; }

void ForgetWriteWindow(Channel channel) {
  channel_windows[channel].write_first = NoWindow;
  channel_windows[channel].write_span = 0;
  channel_windows[channel].write_block = nullptr;
}

// Every window on the block; only the write windows when the block stays but is clean again.
void ForgetWindows(const CacheBlock* block, bool writes_only = false) {
  for (Channel channel = 0; channel <= LastChannel; ++channel) {
    ChannelWindow& window = channel_windows[channel];
    if (!writes_only && window.read_bytes == block->bytes.get()) {
      window.read_first = NoWindow;
      window.read_bytes = nullptr;
    }
    if (window.write_block == block) ForgetWriteWindow(channel);
  }
}

// Drops the marks but keeps the bytes. It is used when the run is about to end, so that the flush
// made while closing channels does not try the refused bytes again.
void DiscardDirty(CachedFile& file) {
  for (CacheBlock& block : file.blocks) {
    if (block.dirty) std::fill_n(block.dirty.get(), CacheBlockSize / 64, uint64_t{0});
    block.first_dirty = block.last_dirty = 0;
  }
  file.last_dirty = 0;
}

// Needs an open channel whose file has been flushed or had its marks discarded, because
// file.writer may be the very handle closed here. The last channel on a file also empties its
// blocks and frees the slot.
void CloseWithoutFlush(Channel channel) {
  ChannelRecord& record = RecordOf(channel);
  CachedFile& file = *record.cache;
  if (--file.users == 0) {
    for (CacheBlock& block : file.blocks) {
      // Windows point into the block's memory, so they go before the assignment below releases it.
      ForgetWindows(&block);
      block = {};
    }
    file = {};
  }
  CloseOsFile(record.file);
  record = {};
  channel_windows[channel] = {};
}

// --- writing back, in walk order ------------------------------------------------------------

bool IsMarked(const CacheBlock& block, int64_t position) {
  const auto at = static_cast<size_t>(position - block.first);
  // One bit per byte, 64 to a word: offset 70 in the block is bit 6 of word 1.
  return (block.dirty[at / 64] >> (at % 64) & 1) != 0;
}

// The block's bytes one at a time in walk order, to fail at the very byte at which the uncached
// walk failed, and end the run there. Inside the file a byte the walk did not write goes out
// unchanged, which changes nothing on disk.
[[noreturn]] void FailAtFirstRefusedByte(CachedFile& file, const CacheBlock& block,
                                         int64_t inside_length, uint8_t failure) {
  // Example: into an empty file, 999 and 1001 are written in one block and the disk refuses
  // anything past 1000. Byte 999 goes out again, the unmarked 1000 is skipped, and 1001 meets the
  // refusal, leaving a file of 999 bytes. If no single byte is refused, the failure passed in
  // stands.
  for (int64_t position = block.first_dirty; position <= block.last_dirty; ++position) {
    if (position > inside_length && !IsMarked(block, position)) continue;
    const uint8_t byte = block.bytes[static_cast<size_t>(position - block.first)];
    OsTransferResult put = WriteOsFile(file.writer, position - 1, &byte, 1);
    if (put.failure != 0) {
      failure = put.failure;
      break;
    }
  }
  // Both values are copied first, since closing the last channel on the file resets the whole
  // CachedFile.
  const Channel writer = file.writer_channel;
  const Where where = file.dirty_where;
  DiscardDirty(file);
  if (failure == 61) CloseWithoutFlush(writer);
  EndWithFailure(failure, where);
}

// Inside the file's length the block holds the disk's own bytes, so the whole dirty span goes
// in one write without changing any byte the walk did not write. Past the end only the bytes
// written go out, so the file grows exactly to the last of them.
void FlushBlock(CachedFile& file, CacheBlock& block) {
  // Kept from before the write because disk_length grows below, and the byte-by-byte retry must
  // judge holes by the old length. Example: with length 10 and marks at 7, 10, 12 and 13, one
  // write covers 7 to 10, position 11 is skipped, and a second write covers 12 to 13, making the
  // length 13.
  const int64_t inside_length = file.disk_length;
  const int64_t inside_last = std::min(block.last_dirty, inside_length);
  uint8_t failure = 0;
  if (block.first_dirty <= inside_last) {
    const auto count = static_cast<size_t>(inside_last - block.first_dirty + 1);
    const uint8_t* from = &block.bytes[static_cast<size_t>(block.first_dirty - block.first)];
    failure = WriteOsFile(file.writer, block.first_dirty - 1, from, count).failure;
  }
  for (int64_t position = std::max(block.first_dirty, file.disk_length + 1);
       failure == 0 && position <= block.last_dirty;) {
    if (!IsMarked(block, position)) {
      ++position;
      continue;
    }
    int64_t end = position;
    while (end + 1 <= block.last_dirty && IsMarked(block, end + 1)) ++end;
    const auto count = static_cast<size_t>(end - position + 1);
    failure = WriteOsFile(file.writer, position - 1,
                          &block.bytes[static_cast<size_t>(position - block.first)], count)
                  .failure;
    if (failure == 0) file.disk_length = std::max(file.disk_length, end);
    position = end + 1;
  }
  if (failure != 0) FailAtFirstRefusedByte(file, block, inside_length, failure);
  std::fill_n(block.dirty.get(), CacheBlockSize / 64, uint64_t{0});
  block.first_dirty = block.last_dirty = 0;
  // The next write into a clean block must go the full way, which marks where its span starts.
  ForgetWindows(&block, /*writes_only=*/true);
}

void FlushFile(CachedFile& file) {
  if (file.last_dirty == 0) return;
  std::vector<CacheBlock*> dirty;
  for (CacheBlock& block : file.blocks) {
    if (block.first_dirty != 0) dirty.push_back(&block);
  }
  // Blocks lie in slot order, not file order. Because unflushed positions only rise, sorting by
  // first position gives back the order in which they were written.
  std::sort(dirty.begin(), dirty.end(),
            [](const CacheBlock* a, const CacheBlock* b) { return a->first < b->first; });
  for (CacheBlock* block : dirty) FlushBlock(file, *block);
  file.last_dirty = 0;
}

void FlushEverything() {
  for (CachedFile& file : cached_files) {
    if (file.users > 0) FlushFile(file);
  }
}

// Every failure and every break flushes what the walk wrote before it: an earlier write that
// the disk refuses is the failure the uncached walk would have met first.
[[noreturn]] void Fail(uint8_t failure, Where where) {
  // The flush may itself end the run, with the earlier write's failure and location instead of
  // these.
  FlushEverything();
  EndWithFailure(failure, where);
}

void CheckBreak() {
  if (IsBreakRequested()) {
    FlushEverything();
    EndWithBreak();
  }
}

// The checked way to a record: a closed or out-of-range channel ends the run with 52.
ChannelRecord& OpenRecord(Channel channel, Where where) {
  if (!IsOpen(channel)) Fail(52, where);
  return RecordOf(channel);
}

void CheckPosition(int64_t position, Where where) {
  if (position < 1 || position > LastFilePosition) Fail(63, where);
}

// --- blocks -----------------------------------------------------------------------------------

CacheBlock& BlockFor(CachedFile& file, OsFile reader, int64_t position, Where where) {
  // Blocks start at 1, CacheBlockSize + 1, 2 * CacheBlockSize + 1 and so on: position
  // CacheBlockSize still belongs to the first block, and the next position opens the second.
  const int64_t first = (position - 1) / CacheBlockSize * CacheBlockSize + 1;
  CacheBlock* victim = &file.blocks[0];
  for (CacheBlock& block : file.blocks) {
    if (block.first == first) {
      block.last_use = ++use_clock;
      return block;
    }
    // The least recently used block is the one replaced; on a tie the earlier slot stays chosen.
    if (block.last_use < victim->last_use) victim = &block;
  }
  if (victim->first_dirty != 0) FlushFile(file);  // keeps the flush in walk order
  ForgetWindows(victim);
  if (!victim->bytes) {  // filled below; only the marks need zeros
    victim->bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(CacheBlockSize));
    victim->dirty = std::make_unique<uint64_t[]>(static_cast<size_t>(CacheBlockSize / 64));
  }
  // Zero means the block holds nothing. It stays so until the read has succeeded, so a failed read
  // leaves no block claiming bytes it lacks.
  victim->first = 0;
  size_t got = 0;
  if (first - 1 < file.disk_length) {
    const auto wanted = static_cast<size_t>(std::min(CacheBlockSize, file.disk_length - first + 1));
    OsTransferResult read = ReadOsFile(reader, first - 1, victim->bytes.get(), wanted);
    if (read.failure != 0) Fail(read.failure, where);
    got = read.count;
  }
  // Clears what the previous occupant left and makes positions past the end read as 0. A block
  // wholly past the end skips the read and is all zeros.
  std::fill(victim->bytes.get() + got, victim->bytes.get() + CacheBlockSize, uint8_t{0});
  victim->first = first;
  victim->last_use = ++use_clock;
  return *victim;
}

uint8_t ReadCachedByte(Channel channel, int64_t position, Where where) {
  ChannelRecord& record = RecordOf(channel);
  CacheBlock& block = BlockFor(*record.cache, record.file, position, where);
  channel_windows[channel].read_first = block.first;
  channel_windows[channel].read_bytes = block.bytes.get();
  return block.bytes[static_cast<size_t>(position - block.first)];
}

void WriteCachedByte(Channel channel, int64_t position, uint8_t value, Where where) {
  ChannelRecord& record = RecordOf(channel);
  CachedFile& file = *record.cache;
  // Example: after writes at 5 and 9, a write at 7, or a second one at 9, flushes both before it
  // is stored. A write from another channel flushes too, since a flush goes out through one
  // handle.
  if (file.last_dirty != 0 && (position <= file.last_dirty || file.writer_channel != channel)) {
    FlushFile(file);
  }
  if (file.writer_channel != 0 && file.writer_channel != channel) {
    ForgetWriteWindow(file.writer_channel);  // the inline path serves one writer per file
  }
  CacheBlock& block = BlockFor(file, record.file, position, where);
  const auto at = static_cast<size_t>(position - block.first);
  block.bytes[at] = value;
  block.dirty[at / 64] |= uint64_t{1} << (at % 64);
  if (block.first_dirty == 0) block.first_dirty = position;
  // No maximum is needed: the flush above guarantees that position lies beyond every unflushed
  // one.
  block.last_dirty = position;
  file.last_dirty = position;
  file.writer = record.file;
  file.writer_channel = channel;
  // A flush refused later is reported at this latest write, not at the call that happened to
  // trigger the flush.
  file.dirty_where = where;
  ChannelWindow& window = channel_windows[channel];
  window.write_block = &block;
  window.write_first = block.first;
  // The span is the last offset in the block that is still inside the file: with first 1 and a
  // length of 20 it is 19, if the block is that long. A block starting past the end gives a
  // negative span and gets no window, so writes that lengthen the file come through here and are
  // marked.
  window.write_span =
      std::min(block.first + CacheBlockSize, file.disk_length + 1) - block.first - 1;
  if (window.write_span < 0) ForgetWriteWindow(channel);
}

// Bypasses the cache: a channel that may not read cannot fill a block.
void WriteThrough(Channel channel, int64_t position, std::span<const uint8_t> bytes, Where where) {
  ChannelRecord& record = RecordOf(channel);
  OsTransferResult put = WriteOsFile(record.file, position - 1, bytes.data(), bytes.size());
  // The handle is closed before the failure is raised. WriteAt has flushed everything by then, so
  // no unflushed byte is lost with it.
  if (put.failure == 61) CloseWithoutFlush(channel);
  if (put.failure != 0) Fail(put.failure, where);
  CachedFile& file = *record.cache;
  file.disk_length = std::max(file.disk_length, position - 1 + static_cast<int64_t>(bytes.size()));
  for (CacheBlock& block : file.blocks) {  // reads on other channels see the bytes written
    if (block.first == 0) continue;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int64_t at = position + static_cast<int64_t>(i) - block.first;
      if (at >= 0 && at < CacheBlockSize) block.bytes[static_cast<size_t>(at)] = bytes[i];
    }
  }
}

void ReadThrough(Channel channel, int64_t position, std::span<uint8_t> into, Where where) {
  OsTransferResult got = ReadOsFile(RecordOf(channel).file, position - 1, into.data(), into.size());
  if (got.failure != 0) Fail(got.failure, where);
  // A short read means the end of the file was met; the rest of the span becomes 0, as in the
  // cached path.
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

// Finds the CachedFile by identity, so two spellings of one file share it. A free slot is always
// found: each used slot has at least one open channel, the channel being opened is not among them,
// and there are more slots than channels.
CachedFile* CacheFor(const OsOpenResult& opened, Where where) {
  CachedFile* free_slot = nullptr;
  for (CachedFile& file : cached_files) {
    if (file.users > 0 && file.identity == opened.identity) {
      ++file.users;
      return &file;
    }
    if (file.users == 0 && free_slot == nullptr) free_slot = &file;
  }
  OsLengthResult length = OsFileLength(opened.file);
  if (length.failure != 0) {
    // No record holds this handle yet, so closing all channels at the end of the run would miss
    // it.
    CloseOsFile(opened.file);
    Fail(length.failure, where);
  }
  *free_slot = {};
  free_slot->users = 1;
  free_slot->identity = opened.identity;
  free_slot->disk_length = length.length;
  return free_slot;
}

}  // namespace

Channel FreeChannel() {
  for (Channel channel = 1; channel <= LastChannel; ++channel) {
    if (!IsOpen(channel)) return channel;
  }
  // If every channel were taken, this one would be open, and OpenFile on it would end the run with
  // 55.
  return LastChannel;  // the tool never holds more than two files open
}

void OpenFile(std::string_view name, Channel channel, OpenMode mode, Where where) {
  CheckBreak();
  if (name.empty()) Fail(52, where);
  if (uint8_t failure = CheckOsFileName(name)) Fail(failure, where);
  if (channel < 1 || channel > LastChannel) Fail(52, where);
  if (IsOpen(channel)) Fail(55, where);

  // ReadWrite asks for less access each time it is refused; ReadOnly asks once.
  const Granted mode_steps[] = {Granted::ReadWrite, Granted::WriteOnly, Granted::ReadOnly};
  const size_t first = mode == OpenMode::ReadWrite ? 0 : 2;
  OsOpenResult opened;
  Granted granted = Granted::ReadOnly;
  for (size_t step = first; step < std::size(mode_steps); ++step) {
    granted = mode_steps[step];
    opened = OpenOsFile(name, AccessOf(granted));
    // Only a refusal of access moves on to the next step; any other failure stops here and is the
    // one reported.
    if (opened.failure == 0 || !opened.refused) break;
  }
  if (opened.failure != 0) Fail(opened.failure, where);
  CachedFile* cache = CacheFor(opened, where);  // may end the run: the channel is not yet open
  ChannelRecord& record = RecordOf(channel);
  record = {true, opened.file, granted, cache};
  channel_windows[channel] = {};
  // A ReadWrite open that was granted only reading still succeeds; it is WriteAt that ends the run
  // with 75.
  channel_windows[channel].file = record.cache;
}

void ReadAt(Channel channel, int64_t position, std::span<uint8_t> into, Where where) {
  CheckBreak();
  // The position is checked before the channel, so a bad position on a closed channel gives 63,
  // not 52.
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  if (!CacheEnabled || record.granted == Granted::WriteOnly) {
    // The direct read sees only what is on disk, so unflushed writes of other channels must get
    // there first.
    FlushEverything();
    ReadThrough(channel, position, into, where);
    return;
  }
  for (size_t i = 0; i < into.size(); ++i) {
    into[i] = ReadCachedByte(channel, position + static_cast<int64_t>(i), where);
  }
}

void WriteAt(Channel channel, int64_t position, std::span<const uint8_t> bytes, Where where) {
  CheckBreak();
  CheckPosition(position, where);
  ChannelRecord& record = OpenRecord(channel, where);
  if (record.granted == Granted::ReadOnly) Fail(75, where);
  if (!CacheEnabled || record.granted == Granted::WriteOnly) {
    // Earlier cached writes must reach the disk before this direct one, or a later flush could put
    // old bytes over the new.
    FlushEverything();
    WriteThrough(channel, position, bytes, where);
    return;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    WriteCachedByte(channel, position + static_cast<int64_t>(i), bytes[i], where);
  }
}

uint8_t ReadByteAtSlowly(Channel channel, int64_t position, Where where) {
  uint8_t byte = 0;
  ReadAt(channel, position, std::span<uint8_t>(&byte, 1), where);
  return byte;
}

void WriteByteAtSlowly(Channel channel, int64_t position, uint8_t value, Where where) {
  WriteAt(channel, position, std::span<const uint8_t>(&value, 1), where);
}

int64_t FileLength(Channel channel, Where where) {
  CheckBreak();
  ChannelRecord& record = OpenRecord(channel, where);
  OsLengthResult length = OsFileLength(record.file);
  if (length.failure != 0) Fail(length.failure, where);
  for (const CacheBlock& block : record.cache->blocks) {  // written, not yet on disk
    // Clean blocks have last_dirty 0 and change nothing. A file of 3000 bytes with an unflushed
    // write at 4000 reports 4000.
    length.length = std::max(length.length, block.last_dirty);
  }
  return length.length;
}

void CloseChannel(Channel channel, Where) {
  if (!IsOpen(channel)) return;
  // What the walk wrote goes to disk before anything else of the run happens, so a refusal
  // shows where the uncached walk would have shown it.
  FlushEverything();
  CloseWithoutFlush(channel);
}

// Can run twice, as when the ending of the run follows an explicit call: closed channels are
// passed over.
void CloseAll() {
  for (Channel channel = 1; channel <= LastChannel; ++channel) CloseChannel(channel);
}

void RemoveFile(std::string_view name, Where where) {
  CheckBreak();
  if (name.empty()) Fail(52, where);
  OsIdentityResult named = IdentifyOsFile(name);
  // Compared by identity, so an open file is recognised under another spelling too. A name that
  // does not exist goes on to RemoveOsFile, whose failure ends the run.
  if (named.exists) {
    for (const CachedFile& file : cached_files) {
      if (file.users > 0 && file.identity == named.identity) Fail(55, where);
    }
  }
  if (uint8_t failure = RemoveOsFile(name)) Fail(failure, where);
}

int32_t ReadInt32At(Channel channel, int64_t position, Where where) {
  uint8_t bytes[4] = {};
  ReadAt(channel, position, bytes, where);
  // Lowest byte first, joined as unsigned so that a high top byte is not shifted into a sign bit.
  // Bytes 34 12 00 00 in hex give 0x1234; bytes past the end count as 0.
  return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
}

int16_t ReadInt16At(Channel channel, int64_t position, Where where) {
  uint8_t bytes[2] = {};
  ReadAt(channel, position, bytes, where);
  // The cast brings back the sign: two bytes of 255 join to 65535 and return -1.
  return static_cast<int16_t>(uint16_t{bytes[0]} | uint16_t{bytes[1]} << 8);
}

void InstallFileClosing() { InstallChannelCloser(CloseAll); }

#ifdef QUORVANT_STEP_HOOK
void CountWalkStep() {
  static const char* target_text = std::getenv("QUORVANT_TEST_BREAK_AT_STEP");
  // Without the variable, or with text that is no number, the target is 0, which the count never
  // equals because it starts at 1. Otherwise the signal is raised once, at exactly that step.
  static const long long target = target_text != nullptr ? std::atoll(target_text) : 0;
  static long long steps = 0;
  if (++steps == target) std::raise(SIGINT);
}
#endif
