// Numbered channels over files, addressed by 1-based byte positions. No operation returns an
// error: every failure ends the run with its failure number, located at the caller.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "platform/files.h"

// A name as the run holds it, with the spelling the user typed for it (the platform's record).
using FileName = OsName;

// A number from 1 to 255 naming one open file.
using Channel = int;

inline constexpr Channel LastChannel = 255;

// Both modes create a missing file, empty, and never truncate. ReadWrite falls back to write
// only, then to read only, when access is refused; ReadOnly asks once.
enum class OpenMode { ReadWrite, ReadOnly };

// The lowest channel on which no file is open.
Channel FreeChannel();

void OpenFile(FileName name, Channel channel, OpenMode mode,
              std::source_location where = std::source_location::current());

// Fills `into` from the bytes at `position`; what lies at or beyond the end of the file reads
// as 0.
void ReadAt(Channel channel, int64_t position, std::span<uint8_t> into,
            std::source_location where = std::source_location::current());

// ReadAt, telling how many of the bytes came from the file (the rest read as 0).
size_t ReadHeldAt(Channel channel, int64_t position, std::span<uint8_t> into,
                  std::source_location where = std::source_location::current());

// Writes `bytes` so that the first lands at `position`, lengthening the file if need be.
void WriteAt(Channel channel, int64_t position, std::span<const uint8_t> bytes,
             std::source_location where = std::source_location::current());

int64_t FileLength(Channel channel, std::source_location where = std::source_location::current());

// Closes the channel's file; a channel with no open file is passed over. Every write has gone to
// the file already.
void CloseChannel(Channel channel, std::source_location where = std::source_location::current());

void CloseAll();

void RemoveFile(FileName name, std::source_location where = std::source_location::current());

// Closes the channel, found holding an empty file, and deletes that file under `name`, as
// RemoveFile does, unless the name no longer is that same, still empty file.
void CloseAndRemoveIfEmpty(Channel channel, FileName name,
                           std::source_location where = std::source_location::current());

// Opens `to_name` (created when missing) on `channel` and makes it hold exactly the bytes of
// `from_name`, unless both names are the same file, which is left as it is. No other run of the
// tool changes the file from before the copy until the channel is closed: a run that finds it
// locked waits. A destination that is, by identity, the file of one of `kept_names` is never
// written: the run ends with FailurePathFileAccess before the copy.
void OpenFileAsCopy(FileName from_name, FileName to_name, Channel channel,
                    std::span<const FileName> kept_names,
                    std::source_location where = std::source_location::current());

// Whether the name, looked up now, is the file open on the channel.
bool IsFileOfChannel(FileName name, Channel channel);

// Little-endian integers, read as ReadAt reads.
int32_t ReadInt32At(Channel channel, int64_t position,
                    std::source_location where = std::source_location::current());
int16_t ReadInt16At(Channel channel, int64_t position,
                    std::source_location where = std::source_location::current());

// Plugs the file layer into every ending of the run: every channel is closed after the report.
void InstallFileClosing();
