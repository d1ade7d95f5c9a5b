// A row's ink found and set: hand cases at the edges of the sixteen-byte blocks, and the wide
// paths against one byte at a time on random rows of every length, offset and ink density.
#include "bitmap/ink.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

InkRow RowOf(const std::string& text, uint8_t key) {
  return {.text = reinterpret_cast<const uint8_t*>(text.data()), .key = key};
}

TEST(Ink, FindsTheFirstAndLastByteThatDiffersFromTheKey) {
  struct Case {
    const char* name;
    std::string text;
    uint8_t key;
    size_t first;  // text.size() when the row holds no ink
    size_t last;
  };
  const std::string blank(40, 'k');
  const Case cases[] = {
      {"empty row", "", 'k', 0, 0},
      {"all background", blank, 'k', 40, 0},
      {"first byte", "x" + blank.substr(1), 'k', 0, 0},
      {"last byte", blank.substr(1) + "x", 'k', 39, 39},
      {"end of the first block", blank.substr(0, 15) + "x" + blank.substr(16), 'k', 15, 15},
      {"start of the second block", blank.substr(0, 16) + "x" + blank.substr(17), 'k', 16, 16},
      {"in the byte tail only", blank.substr(0, 33) + "xy" + blank.substr(35), 'k', 33, 34},
      {"across blocks and tail", "k" + std::string(38, 'x') + "k", 'k', 1, 38},
      {"ink of value 0 and 255",
       blank.substr(0, 5) + '\0' + blank.substr(6, 20) + '\xff' + blank.substr(27), 'k', 5, 26},
      {"key 0", std::string(20, '\0') + "\x01" + std::string(3, '\0'), 0, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InkRow row = RowOf(c.text, c.key);
    EXPECT_EQ(c.first, NextInk(row, 0, c.text.size()));
    if (c.first < c.text.size()) {
      EXPECT_EQ(c.last, LastInkBefore(row, c.text.size()));
    }
  }
}

// Every search and every clearing of a row against the same done one byte at a time; the bytes
// cleared lie between guards that must keep their value.
TEST(Ink, WidePathsAgreeWithOneByteAtATime) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  for (size_t length = 1; length <= 140; ++length) {
    for (size_t offset = 0; offset < 16; offset += 5) {
      for (int ink_percent : {0, 2, 50, 100}) {
        SCOPED_TRACE("length " + std::to_string(length) + ", offset " + std::to_string(offset) +
                     ", ink " + std::to_string(ink_percent) + " %");
        const auto key = static_cast<uint8_t>(byte(random));
        std::string text(offset + length, '\0');
        for (char& c : text) {
          c = static_cast<char>(percent(random) < ink_percent ? byte(random) : key);
        }
        // The row starts `offset` bytes into the string, so its loads meet every alignment.
        const InkRow row{.text = reinterpret_cast<const uint8_t*>(text.data()) + offset,
                         .key = key};
        const auto ink_at = [&](size_t i) { return static_cast<uint8_t>(text[offset + i]) != key; };
        const size_t from = static_cast<size_t>(byte(random)) % length;
        size_t want_next = from;
        while (want_next < length && !ink_at(want_next)) ++want_next;
        EXPECT_EQ(want_next, NextInk(row, from, length));
        for (size_t before = 1; before <= length; ++before) {
          size_t want_last = before;
          while (want_last > 0 && !ink_at(want_last - 1)) --want_last;
          if (want_last > 0) {
            EXPECT_EQ(want_last - 1, LastInkBefore(row, before)) << before;
          }
        }
        const size_t first = from;
        const size_t last = first + static_cast<size_t>(byte(random)) % (length - first);
        std::string bytes = "guard" + std::string(last - first + 1, '\x5a') + "guard";
        std::string want = bytes;
        for (size_t i = first; i <= last; ++i) {
          if (ink_at(i)) want[5 + i - first] = '\0';
        }
        ClearInk(reinterpret_cast<uint8_t*>(bytes.data()) + 5, row, first, last);
        EXPECT_EQ(want, bytes);
      }
    }
  }
}

}  // namespace
