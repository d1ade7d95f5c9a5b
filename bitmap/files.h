// Numbered channels over files, addressed by 1-based byte positions. No operation returns an
// error: every failure ends the run with its failure number, located at the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "bitmap/cache.h"
#include "bitmap/layout.h"
#include "platform/signals.h"

// A number from 1 to 255 naming one open file.
using Channel = int;

inline constexpr Channel LastChannel = 255;

// Both modes create a missing file, empty, and never truncate. ReadWrite falls back to write
// only, then to read only, when access is refused; ReadOnly asks once.
enum class OpenMode { ReadWrite, ReadOnly };

using Where = std::source_location;

// The lowest channel on which no file is open.
Channel FreeChannel();

void OpenFile(std::string_view name, Channel channel, OpenMode mode,
              Where where = Where::current());

// Fills `into` from the bytes at `position`; what lies at or beyond the end of the file reads
// as 0.
void ReadAt(Channel channel, int64_t position, std::span<uint8_t> into,
            Where where = Where::current());

// Writes `bytes` so that the first lands at `position`, lengthening the file if need be.
void WriteAt(Channel channel, int64_t position, std::span<const uint8_t> bytes,
             Where where = Where::current());

int64_t FileLength(Channel channel, Where where = Where::current());

// Closes the channel's file, after writing back what was written before; a channel with no open
// file is passed over.
void CloseChannel(Channel channel, Where where = Where::current());

void CloseAll();

void RemoveFile(std::string_view name, Where where = Where::current());

// Little-endian integers, read as ReadAt reads.
int32_t ReadInt32At(Channel channel, int64_t position, Where where = Where::current());
int16_t ReadInt16At(Channel channel, int64_t position, Where where = Where::current());

// Plugs the closing of every channel into every ending of the run.
void InstallFileClosing();

// --- one byte at a time: the pixel walk's reads and writes ----------------------------------

#ifdef QUORVANT_STEP_HOOK
// Test builds only: raises a user break at the walk step named by the test's environment.
void CountWalkStep();
#else
inline void CountWalkStep() {}
#endif

extern ChannelWindow channel_windows[LastChannel + 1];

// Everything the inline paths below leave aside.
uint8_t ReadByteAtSlowly(Channel channel, int64_t position, Where where);
void WriteByteAtSlowly(Channel channel, int64_t position, uint8_t value, Where where);

// ReadAt of one byte. The inline path serves a byte of the block that the channel used last and
// leaves everything else, a pending user break included, to the full operation.
inline uint8_t ReadByteAt(Channel channel, int64_t position, Where where = Where::current()) {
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
                        Where where = Where::current()) {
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
