/*
 * Converts text between code page 437 bytes and UTF-8, with UpperHalf as the one source for both
 * directions. The flag set by ChooseUtf8Output decides how EncodeOwnText and EncodeOwnTextInto
 * write and how CharacterLength, and through it CountCharacters, measures. It has to be set before
 * either kind of call, since bytes written under one setting are measured wrongly under the other.
 * Cp437ToUtf8 and Utf8ToCp437 ignore the flag.
 */
#include "console/encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

bool utf8_output = false;

// Code points of the CP437 bytes 0x80 to 0xFF.
constexpr uint16_t UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The same table turned round, sorted by code point: the byte of each upper-half character.
struct CodeByte {
  uint16_t code = 0;
  unsigned char byte = 0;
};
// Built at compile time from UpperHalf, so a change there carries over. The order by code is what
// the binary search in Utf8ToCp437 relies on.
constexpr std::array<CodeByte, 128> SortedUpperHalf = [] {
  std::array<CodeByte, 128> sorted{};
  for (size_t i = 0; i < sorted.size(); ++i) {
    sorted[i] = {UpperHalf[i], static_cast<unsigned char>(0x80 + i)};
  }
  std::sort(sorted.begin(), sorted.end(), [](CodeByte a, CodeByte b) { return a.code < b.code; });
  return sorted;
}();

// The UTF-8 form of one CP437 byte into `into` (room for 3); returns its length.
size_t Cp437ToUtf8Bytes(unsigned char byte, char* into) {
  if (byte < 0x80) {
    into[0] = static_cast<char>(byte);
    return 1;
  }
  // The table holds 16-bit codes from 0xA0 up, so two or three bytes always suffice: 0x81 gives
  // 0x00FC and then C3 BC, 0xDB gives 0x2588 and then E2 96 88.
  const uint16_t code = UpperHalf[byte - 0x80];
  size_t count = 0;
  if (code < 0x800) {
    into[count++] = static_cast<char>(0xC0 | (code >> 6));
  } else {
    into[count++] = static_cast<char>(0xE0 | (code >> 12));
    into[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  into[count++] = static_cast<char>(0x80 | (code & 0x3F));
  return count;
}

}  // namespace

void ChooseUtf8Output(bool utf8) { utf8_output = utf8; }

std::string Cp437ToUtf8(unsigned char byte) {
  char bytes[3];
  return std::string(bytes, Cp437ToUtf8Bytes(byte, bytes));
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. C3 A4 gives 3, then 3 << 6 | 0x24 = 0xE4, which is found as byte 0x84.
    uint32_t code = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
    // The second condition keeps a sequence cut off at the end of the text from being read past
    // it.
    for (size_t k = 1; k < length && at + k < utf8.size(); ++k) {
      code = code << 6 | (static_cast<unsigned char>(utf8[at + k]) & 0x3Fu);
    }
    at += length;
    if (code < 0x80) {
      out += static_cast<char>(code);
      continue;
    }
    if (code == 0x00D7) {  // the sign between width and height, which it lacks
      out += 'x';
      continue;
    }
    // The search yields the first entry not below `code`, which may be a neighbour, hence the test
    // for equality. `code` stays 32 bits wide so that a code point above 0xFFFF cannot match a
    // truncated one.
    const auto found = std::lower_bound(SortedUpperHalf.begin(), SortedUpperHalf.end(), code,
                                        [](CodeByte entry, uint32_t c) { return entry.code < c; });
    out += found != SortedUpperHalf.end() && found->code == code ? static_cast<char>(found->byte)
                                                                 : '?';
  }
  return out;
}

size_t EncodeOwnTextInto(std::string_view cp437, char* into, size_t room) {
  size_t used = 0;
  for (char c : cp437) {
    char bytes[3] = {c};
    const size_t count =
        utf8_output ? Cp437ToUtf8Bytes(static_cast<unsigned char>(c), bytes) : size_t{1};
    // Checked before copying, so no character is split: with one byte of room, 0x84 under UTF-8
    // needs two and nothing is written. The rest of the text is dropped too.
    if (used + count > room) break;
    for (size_t k = 0; k < count; ++k) into[used++] = bytes[k];
  }
  return used;
}

std::string EncodeOwnText(std::string_view cp437) {
  if (!utf8_output) return std::string(cp437);
  std::string out;
  for (char c : cp437) out += Cp437ToUtf8(static_cast<unsigned char>(c));
  return out;
}

namespace {
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

size_t CountCharacters(std::string_view bytes) {
  size_t count = 0;
  for (size_t at = 0; at < bytes.size(); at += CharacterLength(bytes, at)) ++count;
  return count;
}

// Returns at least 1, which keeps the loop in CountCharacters moving forward.
size_t CharacterLength(std::string_view bytes, size_t at) {
  size_t end = at + 1;
  if (utf8_output) {
    while (end < bytes.size() && IsContinuation(bytes[end])) ++end;
  }
  return end - at;
}
