// When a header proves another layout: the fields the file holds whole decide, nothing else does.
#include "bitmap/header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Header = std::array<uint8_t, HeaderBytes>;

// A classic header ("BM", pixel data at 1078, a 40-byte information header, 8 bits) with the
// bytes given changed.
Header ClassicWith(const std::vector<std::pair<size_t, uint8_t>>& changes) {
  Header header{};
  header[0] = 'B';
  header[1] = 'M';
  // 1078 is 0x0436, so byte 10 holds 0x36 and byte 11 holds 0x04. The "offset 1062" case changes
  // byte 10 alone, because 1062 is 0x0426 and shares the upper byte.
  header[10] = 1078 & 0xFF;
  header[11] = 1078 >> 8;
  header[14] = 40;
  header[28] = 8;
  // Applied last, so a case overrides the classic bytes. What a case leaves alone keeps its
  // classic value: byte 28 still holds 8 in the OS/2 cases.
  for (const auto& [offset, value] : changes) header[offset] = value;
  return header;
}

TEST(LayoutProof, FieldsHeldWholeDecide) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> changes;
    // How many leading bytes count as read from the file; the array is full size in every case. A
    // field counts only when its offset plus its width is at most this: the bit count at 28 takes
    // two bytes, so 29 hides it and 30 shows it.
    size_t held;
    bool proves;
  };
  const Case cases[] = {
      {"classic", {}, HeaderBytes, false},
      {"24 bits", {{28, 24}}, HeaderBytes, true},
      {"24 bits, the file ending inside the bit count", {{28, 24}}, 29, false},
      {"24 bits, the file ending right after it", {{28, 24}}, 30, true},
      {"bit count 0 is unset", {{28, 0}}, HeaderBytes, false},
      {"compressed", {{30, 1}}, HeaderBytes, true},
      {"compressed, the file ending inside the field", {{30, 1}}, 33, false},
      {"offset 1062", {{10, 1062 & 0xFF}}, HeaderBytes, true},
      {"offset 1062, the file ending inside it", {{10, 1062 & 0xFF}}, 13, false},
      {"offset 0 is unset", {{10, 0}, {11, 0}}, HeaderBytes, false},
      {"unknown information size", {{14, 41}, {28, 24}}, HeaderBytes, false},
      {"information size not held whole", {{28, 24}}, 17, false},
      {"no signature", {{0, 'X'}, {28, 24}}, HeaderBytes, false},
      {"OS/2: the bit count at 24, no compression field",
       {{14, 12}, {24, 8}, {30, 1}},
       HeaderBytes,
       false},
      {"OS/2 with 24 bits", {{14, 12}, {24, 24}}, HeaderBytes, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.proves, ProvesOtherLayout(ClassicWith(c.changes), c.held)) << c.name;
  }
}

}  // namespace
