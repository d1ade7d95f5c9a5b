// The write-back cache. In order: windows and slots; writing back, in walk order; blocks; the
// operations the channels call.
#include "bitmap/cache.h"

#include <algorithm>

#include "console/endings.h"

ChannelWindow channel_windows[LastChannel + 1];

namespace {

std::array<CachedFile, LastChannel + 1> cached_files;  // at most one per open channel
uint64_t use_clock = 0;

// --- windows and slots -----------------------------------------------------------------------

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

void DiscardDirty(CachedFile& file) {
  for (CacheBlock& block : file.blocks) {
    if (block.dirty) std::fill_n(block.dirty.get(), CacheBlockSize / 64, uint64_t{0});
    block.first_dirty = block.last_dirty = 0;
  }
  file.last_dirty = 0;
}

// --- writing back, in walk order ------------------------------------------------------------

bool IsMarked(const CacheBlock& block, int64_t position) {
  const auto at = static_cast<size_t>(position - block.first);
  return (block.dirty[at / 64] >> (at % 64) & 1) != 0;
}

// The block's bytes one at a time in walk order, to fail at the very byte at which the uncached
// walk failed, and end the run there. Inside the file a byte the walk did not write goes out
// unchanged, which changes nothing on disk.
[[noreturn]] void FailAtFirstRefusedByte(CachedFile& file, const CacheBlock& block,
                                         int64_t inside_length, uint8_t failure) {
  for (int64_t position = block.first_dirty; position <= block.last_dirty; ++position) {
    if (position > inside_length && !IsMarked(block, position)) continue;
    const uint8_t byte = block.bytes[static_cast<size_t>(position - block.first)];
    OsTransferResult put = WriteOsFile(file.writer, position - 1, &byte, 1);
    if (put.failure != 0) {
      failure = put.failure;
      break;
    }
  }
  const Channel writer = file.writer_channel;
  const std::source_location where = file.dirty_where;
  DiscardDirty(file);
  FailRefusedWrite(writer, failure, where);
}

// Inside the file's length the block holds the disk's own bytes, so the whole dirty span goes
// in one write without changing any byte the walk did not write. Past the end only the bytes
// written go out, so the file grows exactly to the last of them.
void FlushBlock(CachedFile& file, CacheBlock& block) {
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
  // No allocation here: the write-back also runs in the ending that lack of memory takes.
  std::array<CacheBlock*, CacheBlocksPerFile> dirty{};
  size_t count = 0;
  for (CacheBlock& block : file.blocks) {
    if (block.first_dirty != 0) dirty[count++] = &block;
  }
  for (size_t i = 1; i < count; ++i) {  // into walk order; a handful of blocks
    for (size_t j = i; j > 0 && dirty[j - 1]->first > dirty[j]->first; --j) {
      std::swap(dirty[j - 1], dirty[j]);
    }
  }
  for (size_t i = 0; i < count; ++i) FlushBlock(file, *dirty[i]);
  file.last_dirty = 0;
}

// --- blocks -----------------------------------------------------------------------------------

CacheBlock& BlockFor(CachedFile& file, OsFile reader, int64_t position,
                     std::source_location where) {
  const int64_t first = (position - 1) / CacheBlockSize * CacheBlockSize + 1;
  CacheBlock* victim = &file.blocks[0];
  for (CacheBlock& block : file.blocks) {
    if (block.first == first) {
      block.last_use = ++use_clock;
      return block;
    }
    if (block.last_use < victim->last_use) victim = &block;
  }
  if (victim->first_dirty != 0) FlushFile(file);  // keeps the flush in walk order
  ForgetWindows(victim);
  if (!victim->bytes) {  // filled below; only the marks need zeros
    victim->bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(CacheBlockSize));
    victim->dirty = std::make_unique<uint64_t[]>(static_cast<size_t>(CacheBlockSize / 64));
  }
  victim->first = 0;
  size_t got = 0;
  if (first - 1 < file.disk_length) {
    const auto wanted = static_cast<size_t>(std::min(CacheBlockSize, file.disk_length - first + 1));
    OsTransferResult read = ReadOsFile(reader, first - 1, victim->bytes.get(), wanted);
    if (read.failure != 0) EndWithFailure(read.failure, where);
    got = read.count;
  }
  std::fill(victim->bytes.get() + got, victim->bytes.get() + CacheBlockSize, uint8_t{0});
  victim->first = first;
  victim->last_use = ++use_clock;
  return *victim;
}

}  // namespace

// --- the operations the channels call --------------------------------------------------------

CachedFile* AttachCache(Channel channel, const OsOpenResult& opened, std::source_location where) {
  CachedFile* slot = nullptr;
  for (CachedFile& file : cached_files) {
    if (file.users > 0 && file.identity == opened.identity) {
      slot = &file;
      break;
    }
    if (file.users == 0 && slot == nullptr) slot = &file;
  }
  if (slot->users > 0) {
    ++slot->users;
  } else {
    OsLengthResult length = OsFileLength(opened.file);
    if (length.failure != 0) {
      CloseOsFile(opened.file);
      EndWithFailure(length.failure, where);
    }
    *slot = {};
    slot->users = 1;
    slot->identity = opened.identity;
    slot->disk_length = length.length;
  }
  channel_windows[channel] = {};
  channel_windows[channel].file = slot;
  return slot;
}

void DetachCache(Channel channel, CachedFile& file) {
  if (--file.users == 0) {
    for (CacheBlock& block : file.blocks) {
      ForgetWindows(&block);
      block = {};
    }
    file = {};
  }
  channel_windows[channel] = {};
}

bool IsFileCached(const OsFileIdentity& identity) {
  for (const CachedFile& file : cached_files) {
    if (file.users > 0 && file.identity == identity) return true;
  }
  return false;
}

uint8_t ReadCachedByte(Channel channel, CachedFile& cache, OsFile file, int64_t position,
                       std::source_location where) {
  CacheBlock& block = BlockFor(cache, file, position, where);
  channel_windows[channel].read_first = block.first;
  channel_windows[channel].read_bytes = block.bytes.get();
  return block.bytes[static_cast<size_t>(position - block.first)];
}

void WriteCachedByte(Channel channel, CachedFile& cache, OsFile file, int64_t position,
                     uint8_t value, std::source_location where) {
  if (cache.last_dirty != 0 && (position <= cache.last_dirty || cache.writer_channel != channel)) {
    FlushFile(cache);
  }
  if (cache.writer_channel != 0 && cache.writer_channel != channel) {
    ForgetWriteWindow(cache.writer_channel);  // the inline path serves one writer per file
  }
  CacheBlock& block = BlockFor(cache, file, position, where);
  const auto at = static_cast<size_t>(position - block.first);
  block.bytes[at] = value;
  block.dirty[at / 64] |= uint64_t{1} << (at % 64);
  if (block.first_dirty == 0) block.first_dirty = position;
  block.last_dirty = position;
  cache.last_dirty = position;
  cache.writer = file;
  cache.writer_channel = channel;
  cache.dirty_where = where;
  ChannelWindow& window = channel_windows[channel];
  window.write_block = &block;
  window.write_first = block.first;
  window.write_span =
      std::min(block.first + CacheBlockSize, cache.disk_length + 1) - block.first - 1;
  if (window.write_span < 0) ForgetWriteWindow(channel);
}

void WriteBackAll() {
  for (CachedFile& file : cached_files) {
    if (file.users > 0) FlushFile(file);
  }
}

void LeaveCache(CachedFile& file) {
  if (file.last_dirty != 0) WriteBackAll();
  for (CacheBlock& block : file.blocks) {
    if (block.first == 0) continue;
    ForgetWindows(&block);
    block.first = 0;  // the memory stays for the next block read
  }
}

void NoteWrittenThrough(CachedFile& cache, int64_t position, std::span<const uint8_t> bytes) {
  cache.disk_length =
      std::max(cache.disk_length, position - 1 + static_cast<int64_t>(bytes.size()));
  for (CacheBlock& block : cache.blocks) {
    if (block.first == 0) continue;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int64_t at = position + static_cast<int64_t>(i) - block.first;
      if (at >= 0 && at < CacheBlockSize) block.bytes[static_cast<size_t>(at)] = bytes[i];
    }
  }
}

int64_t CachedLength(const CachedFile& cache, int64_t disk_length) {
  for (const CacheBlock& block : cache.blocks)
    disk_length = std::max(disk_length, block.last_dirty);
  return disk_length;
}
