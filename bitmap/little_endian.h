// A bitmap's header fields are stored least significant byte first. This is the one reading of
// them, for the tool and for every program beside it, and the one reading of the numbers other
// formats store most significant first; it includes nothing of the tool.
#pragma once

#include <cstdint>

// The unsigned value of the `count` bytes (1 to 4) from `bytes` on, least significant first.
template <typename Byte>
constexpr uint32_t ReadLittleEndian(const Byte* bytes, int count) {
  uint32_t value = 0;
  for (int i = count; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

// The same, most significant first: how JPEG, PNG and big-endian EXIF store their numbers.
template <typename Byte>
constexpr uint32_t ReadBigEndian(const Byte* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}
