// Numbered channels over files, addressed by 1-based byte positions. No operation returns an
// error: every failure ends the run with its failure number, located at the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "bitmap/layout.h"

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

// Closes the channel's file; a channel with no open file is passed over.
void CloseChannel(Channel channel);

void CloseAll();

void RemoveFile(std::string_view name, Where where = Where::current());

// One byte and little-endian integers, the only items the tool reads.
uint8_t ReadByteAt(Channel channel, int64_t position, Where where = Where::current());
int32_t ReadInt32At(Channel channel, int64_t position, Where where = Where::current());
int16_t ReadInt16At(Channel channel, int64_t position, Where where = Where::current());
void WriteByteAt(Channel channel, int64_t position, uint8_t value, Where where = Where::current());

// Plugs CloseAll into every ending of the run.
void InstallFileClosing();
