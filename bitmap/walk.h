// The reads and writes of the pixel walk: a slab of a row at a time for the span walk, one byte
// at a time, with the fast path inline, for the byte walk. Only the stamping includes this.
//
// Step boundaries: the byte walk's steps are its one-byte reads and writes. A break asked for
// while it runs is acted on before the next of them (the inline path leaves a pending break to
// the full operation, which calls CheckUserBreak): the run ends there with the break report,
// after writing back the bytes the walk wrote before it, so the disk holds exactly what the
// uncached walk leaves at that step. The span walk acts on a break between rows, which are step
// boundaries of the byte walk too, so it leaves what the byte walk leaves there. A write-back the
// disk refuses ends the run with that failure instead, as the uncached walk would have met it at
// its own write, before the break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>

#include "bitmap/cache.h"
#include "bitmap/files.h"
#include "bitmap/step_hook.h"
#include "platform/signals.h"

// --- a slab of a row at a time: the span walk's reads and writes ---------------------------------

// Whether two channels hold the same file, which a walk then reads while it writes.
bool ShareFile(Channel one, Channel other);

// Fills `into` from the bytes at `position`, past the cache; what lies at or beyond the end of
// the file reads as 0.
void ReadSpanAt(Channel channel, int64_t position, std::span<uint8_t> into,
                std::source_location where);

// The longest span of ink one call writes.
inline constexpr size_t InkSpanLimit = 64 * 1024;

// Writes 0 at position + i for every set bit i (bit i % 64 of ink[i / 64]) below `count`, and
// no other byte, in increasing order: what the byte walk's one-byte writes of those bytes leave,
// a write the disk refuses failing at the same byte with the same failure. At most InkSpanLimit.
void WriteInkAt(Channel channel, int64_t position, const uint64_t* ink, size_t count,
                std::source_location where);

// --- one byte at a time ----------------------------------------------------------------------

// Everything the inline paths below leave aside.
uint8_t ReadByteAtSlowly(Channel channel, int64_t position, std::source_location where);
void WriteByteAtSlowly(Channel channel, int64_t position, uint8_t value,
                       std::source_location where);

// ReadAt of one byte. The inline path serves a byte of the block that the channel used last and
// leaves everything else, a pending user break included, to the full operation.
inline uint8_t ReadByteAt(Channel channel, int64_t position,
                          std::source_location where = std::source_location::current()) {
  CountWalkStep();
  if (CacheEnabled && !IsBreakRequested() && channel >= 1 && channel <= LastChannel) {
    const ChannelWindow& window = channel_windows[channel];
    const auto at = static_cast<uint64_t>(position - window.read_first);
    if (at < static_cast<uint64_t>(CacheBlockSize)) return window.read_bytes[at];
  }
  return ReadByteAtSlowly(channel, position, where);
}

// WriteAt of one byte. The inline path takes a write into the block the channel wrote last when
// it continues the walk order; past the file's end it marks the byte, so only written bytes go
// out there.
inline void WriteByteAt(Channel channel, int64_t position, uint8_t value,
                        std::source_location where = std::source_location::current()) {
  CountWalkStep();
  if (CacheEnabled && !IsBreakRequested() && channel >= 1 && channel <= LastChannel) {
    ChannelWindow& window = channel_windows[channel];
    const auto at = static_cast<uint64_t>(position - window.write_first);
    if (at < static_cast<uint64_t>(CacheBlockSize) && position > window.file->last_dirty) {
      CacheBlock& block = *window.write_block;
      block.bytes[at] = value;
      if (static_cast<int64_t>(at) > window.write_span) {
        block.dirty[at / 64] |= uint64_t{1} << (at % 64);
      }
      block.last_dirty = position;
      window.file->last_dirty = position;
      return;
    }
  }
  WriteByteAtSlowly(channel, position, value, where);
}
