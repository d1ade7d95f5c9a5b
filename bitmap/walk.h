// One byte at a time: the reads and writes of the pixel walk, with their fast path inline.
// Only the stamping includes this.
//
// Step boundaries: the stamping's steps are these one-byte reads and writes. A break asked for
// while the walk runs is acted on before the next of them (the inline path leaves a pending break
// to the full operation, which calls CheckUserBreak): the run ends there with the break report,
// after writing back the bytes the walk wrote before it, so the disk holds exactly what the
// uncached walk leaves at that step. A write-back the disk refuses ends the run with that failure
// instead, as the uncached walk would have met it at its own write, before the break.
#pragma once

#include <cstdint>
#include <source_location>

#include "bitmap/cache.h"
#include "bitmap/files.h"
#include "platform/signals.h"

#ifdef QUORVANT_STEP_HOOK
// Test builds only: raises a user break at the walk step named by the test's environment.
void CountWalkStep();
#else
inline void CountWalkStep() {}
#endif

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
