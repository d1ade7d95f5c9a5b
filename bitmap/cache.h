// The write-back cache behind ReadAt and WriteAt, one per open file (not per channel), so that a
// read sees every earlier write on any channel. Declared here only so that the one-byte reads
// and writes of the pixel walk can take their fast path inline.
//
// What reaches the disk is exactly what the uncached byte walk would have left at the same point
// of the walk: dirty bytes are kept in walk order (a write below the last one flushes first) and
// flushed in that order, every failure and every ending flushes what was written before it, and
// a flush that fails falls back to single bytes to fail at the same byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <source_location>

#include "platform/files.h"

#ifdef QUORVANT_UNCACHED
inline constexpr bool CacheEnabled = false;
#else
inline constexpr bool CacheEnabled = true;
#endif

// 256 KiB holds about a dozen rows of a very wide picture; larger blocks gain nothing measurable
// and cost memory (see bench/).
inline constexpr int64_t CacheBlockSize = int64_t{1} << 18;
inline constexpr size_t CacheBlocksPerFile = 4;

struct CacheBlock {
  int64_t first = 0;  // position of bytes[0]; 0 while the block holds nothing
  std::unique_ptr<uint8_t[]> bytes;
  std::unique_ptr<uint64_t[]> dirty;  // one bit per byte written and not yet flushed
  int64_t first_dirty = 0;            // positions; 0 while the block is clean
  int64_t last_dirty = 0;
  uint64_t last_use = 0;
};

struct CachedFile {
  int users = 0;  // channels open on the file
  OsFileIdentity identity;
  int64_t disk_length = 0;  // what the file holds on disk, as far as the tool wrote it
  int64_t last_dirty = 0;   // position of the last unflushed write; 0 when clean
  OsFile writer;            // the descriptor the unflushed bytes were written through
  int writer_channel = 0;
  std::source_location dirty_where;  // where those writes were made, for a late failure
  std::array<CacheBlock, CacheBlocksPerFile> blocks;
};

// Where the last read or write through a channel landed, for the inline fast path.
struct ChannelWindow {
  CachedFile* file = nullptr;
  CacheBlock* read_block = nullptr;
  CacheBlock* write_block = nullptr;  // only for channels granted writing
};
