#include "bitmap/files.h"

#include <algorithm>
#include <array>

#include "console/endings.h"
#include "platform/files.h"

namespace {

enum class Granted { ReadWrite, WriteOnly, ReadOnly };

struct ChannelRecord {
  bool open = false;
  OsFile file;
  OsFileIdentity identity;
  Granted granted = Granted::ReadOnly;
};

std::array<ChannelRecord, LastChannel + 1> channels;  // index 0 unused

bool IsOpen(Channel channel) {
  return channel >= 1 && channel <= LastChannel && channels[static_cast<size_t>(channel)].open;
}

ChannelRecord& OpenChannel(Channel channel, Where where) {
  if (!IsOpen(channel)) EndWithFailure(52, where);
  return channels[static_cast<size_t>(channel)];
}

void CheckPosition(int64_t position, Where where) {
  if (position < 1 || position > LastFilePosition) EndWithFailure(63, where);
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

Channel FreeChannel() {
  for (Channel channel = 1; channel <= LastChannel; ++channel) {
    if (!IsOpen(channel)) return channel;
  }
  return LastChannel;  // the tool never holds more than two files open
}

void OpenFile(std::string_view name, Channel channel, OpenMode mode, Where where) {
  CheckUserBreak();
  if (name.empty()) EndWithFailure(52, where);
  if (uint8_t failure = CheckOsFileName(name)) EndWithFailure(failure, where);
  if (channel < 1 || channel > LastChannel) EndWithFailure(52, where);
  if (IsOpen(channel)) EndWithFailure(55, where);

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
  channels[static_cast<size_t>(channel)] = {true, opened.file, opened.identity, granted};
}

void ReadAt(Channel channel, int64_t position, std::span<uint8_t> into, Where where) {
  CheckUserBreak();
  CheckPosition(position, where);
  ChannelRecord& record = OpenChannel(channel, where);
  OsTransferResult got = ReadOsFile(record.file, position - 1, into.data(), into.size());
  if (got.failure != 0) EndWithFailure(got.failure, where);
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(got.count), into.end(), uint8_t{0});
}

void WriteAt(Channel channel, int64_t position, std::span<const uint8_t> bytes, Where where) {
  CheckUserBreak();
  CheckPosition(position, where);
  ChannelRecord& record = OpenChannel(channel, where);
  if (record.granted == Granted::ReadOnly) EndWithFailure(75, where);
  OsTransferResult put = WriteOsFile(record.file, position - 1, bytes.data(), bytes.size());
  if (put.failure == 61) CloseChannel(channel);
  if (put.failure != 0) EndWithFailure(put.failure, where);
}

int64_t FileLength(Channel channel, Where where) {
  CheckUserBreak();
  ChannelRecord& record = OpenChannel(channel, where);
  OsLengthResult length = OsFileLength(record.file);
  if (length.failure != 0) EndWithFailure(length.failure, where);
  return length.length;
}

void CloseChannel(Channel channel) {
  if (!IsOpen(channel)) return;
  ChannelRecord& record = channels[static_cast<size_t>(channel)];
  CloseOsFile(record.file);
  record = {};
}

void CloseAll() {
  for (Channel channel = 1; channel <= LastChannel; ++channel) CloseChannel(channel);
}

void RemoveFile(std::string_view name, Where where) {
  CheckUserBreak();
  if (name.empty()) EndWithFailure(52, where);
  OsIdentityResult named = IdentifyOsFile(name);
  if (named.exists) {
    for (const ChannelRecord& record : channels) {
      if (record.open && record.identity == named.identity) EndWithFailure(55, where);
    }
  }
  if (uint8_t failure = RemoveOsFile(name)) EndWithFailure(failure, where);
}

uint8_t ReadByteAt(Channel channel, int64_t position, Where where) {
  uint8_t byte = 0;
  ReadAt(channel, position, std::span<uint8_t>(&byte, 1), where);
  return byte;
}

int32_t ReadInt32At(Channel channel, int64_t position, Where where) {
  uint8_t bytes[4] = {};
  ReadAt(channel, position, bytes, where);
  return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
}

int16_t ReadInt16At(Channel channel, int64_t position, Where where) {
  uint8_t bytes[2] = {};
  ReadAt(channel, position, bytes, where);
  return static_cast<int16_t>(uint16_t{bytes[0]} | uint16_t{bytes[1]} << 8);
}

void WriteByteAt(Channel channel, int64_t position, uint8_t value, Where where) {
  WriteAt(channel, position, std::span<const uint8_t>(&value, 1), where);
}

void InstallFileClosing() { InstallChannelCloser(CloseAll); }
