// The write-back cache behind ReadAt and WriteAt, one per open file (not per channel), so that a
// read sees every earlier write on any channel. Only the channel operations (bitmap/channels.cc)
// call it; its records are declared here so that the one-byte reads and writes of the pixel walk
// (bitmap/walk.h) can take their fast path inline.
//
// What reaches the disk is exactly what the uncached byte walk would have left at the same point
// of the walk: dirty bytes are kept in walk order (a write below the last one flushes first) and
// flushed in that order, every ending writes back what was written before it, and a flush that
// fails falls back to single bytes to fail at the same byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>

#include "bitmap/files.h"
#include "platform/files.h"

#ifdef QUORVANT_UNCACHED
inline constexpr bool CacheEnabled = false;
#else
inline constexpr bool CacheEnabled = true;
#endif

// 64 KiB: on the benchmark's largest set, blocks from 32 KiB to 256 KiB time the same within the
// noise (bench/run --block-shifts 15,16,17,18), and the smaller the block, the less memory.
#ifndef QUORVANT_CACHE_BLOCK_SHIFT
#define QUORVANT_CACHE_BLOCK_SHIFT 16
#endif
inline constexpr int64_t CacheBlockSize = int64_t{1} << QUORVANT_CACHE_BLOCK_SHIFT;
inline constexpr size_t CacheBlocksPerFile = 4;

struct CacheBlock {
  int64_t first = 0;  // position of bytes[0]; 0 while the block holds nothing
  std::unique_ptr<uint8_t[]> bytes;
  // One bit per byte written past the file's end and not yet flushed. Inside the file the whole
  // span from first_dirty to last_dirty is written back, so no bits are needed there.
  std::unique_ptr<uint64_t[]> dirty;
  int64_t first_dirty = 0;  // positions; 0 while the block is clean
  int64_t last_dirty = 0;
  uint64_t last_use = 0;
};

struct CachedFile {
  int users = 0;  // channels open on the file
  OsFileIdentity identity;
  int64_t disk_length = 0;  // what the file holds on disk, as far as the tool wrote it
  int64_t last_dirty = 0;   // position of the last unflushed write; 0 when clean
  OsFile writer;            // the descriptor the unflushed bytes were written through
  Channel writer_channel = 0;
  std::source_location dirty_where;  // where those writes were made, for a late failure
  std::array<CacheBlock, CacheBlocksPerFile> blocks;
};

// The blocks the last read and the last write through a channel landed in, for the inline fast
// path. An empty window starts far below every position, so a single unsigned comparison of
// the offset tells a hit.
inline constexpr int64_t NoWindow = INT64_MIN / 2;
struct alignas(64) ChannelWindow {  // a power of two in size: one shift finds a channel's
  int64_t read_first = NoWindow;
  const uint8_t* read_bytes = nullptr;
  int64_t write_first = NoWindow;  // only for the channel whose writes the file holds
  int64_t write_span = 0;          // write_first + write_span: the last byte inside the file
  CacheBlock* write_block = nullptr;
  CachedFile* file = nullptr;
};

extern ChannelWindow channel_windows[LastChannel + 1];

// The cache of the file just opened on `channel`: the one its other channels share, else a new
// one. A length that cannot be taken closes the file and ends the run.
CachedFile* AttachCache(Channel channel, const OsOpenResult& opened, std::source_location where);

// Forgets the channel; the file's cache goes with its last channel. Writes nothing back.
void DetachCache(Channel channel, CachedFile& file);

// Whether a channel has the file open.
bool IsFileCached(const OsFileIdentity& identity);

// One byte through the cache, reading a block through `file` when it is not held yet.
uint8_t ReadCachedByte(Channel channel, CachedFile& cache, OsFile file, int64_t position,
                       std::source_location where);
void WriteCachedByte(Channel channel, CachedFile& cache, OsFile file, int64_t position,
                     uint8_t value, std::source_location where);

// Writes back what every file holds unflushed, in walk order.
void WriteBackAll();

// Writes back what the file holds unflushed and lets go of the bytes its blocks hold, for
// transfers that go past the cache: a block read before them would no longer show the disk.
void LeaveCache(CachedFile& file);

// Takes in bytes that went to the disk past the cache, so that reads on other channels see them.
void NoteWrittenThrough(CachedFile& cache, int64_t position, std::span<const uint8_t> bytes);

// The file's length with what was written and is not yet on disk.
int64_t CachedLength(const CachedFile& cache, int64_t disk_length);

// Defined by the channel operations: ends the run with a write the disk refused on `channel`.
[[noreturn]] void FailRefusedWrite(Channel channel, uint8_t failure, std::source_location where);
