// The ink marking of one row: hand cases at the edges of the sixteen-byte blocks and the 64-bit
// words, and the wide path against the byte-by-byte one on random rows of every length and
// alignment.
#include "stamp/span.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies by length, not up to a terminator, so zero bytes inside a row survive.
std::vector<uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The reference the wide path is held to: one byte at a time.
InkRange MarkInkByBytes(std::span<const uint8_t> text, uint8_t key, std::span<uint64_t> ink) {
  InkRange range;
  // Clears only the words the row needs; a longer span keeps what lies behind them.
  std::fill(ink.begin(), ink.begin() + static_cast<std::ptrdiff_t>(InkWords(text.size())), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == key) continue;
    ink[i / 64] |= uint64_t{1} << (i % 64);
    if (range.empty) range.first = i;
    range.empty = false;
    range.last = i;
  }
  return range;
}

TEST(MarkInk, MarksEveryByteThatDiffersFromTheKey) {
  struct Case {
    const char* name;
    std::string text;
    uint8_t key;
    bool empty;
    size_t first;
    size_t last;
  };
  // Forty bytes make two blocks of sixteen and a tail of eight, with no full 64-byte word. The
  // case of 63 + 2 + 40 bytes adds one full word before its blocks and tail.
  const std::string blank(40, 'k');
  const Case cases[] = {
      {"empty row", "", 'k', true, 0, 0},
      {"all background", blank, 'k', true, 0, 0},
      {"first byte", "x" + blank.substr(1), 'k', false, 0, 0},
      {"last byte", blank.substr(1) + "x", 'k', false, 39, 39},
      {"end of the first block", blank.substr(0, 15) + "x" + blank.substr(16), 'k', false, 15, 15},
      {"start of the second block", blank.substr(0, 16) + "x" + blank.substr(17), 'k', false, 16,
       16},
      {"in the byte tail only", blank.substr(0, 33) + "xy" + blank.substr(35), 'k', false, 33, 34},
      {"last bit of a word and first of the next", std::string(63, 'k') + "xx" + blank, 'k', false,
       63, 64},
      {"across blocks and tail", "k" + std::string(38, 'x') + "k", 'k', false, 1, 38},
      {"ink of value 0 and 255",
       blank.substr(0, 5) + '\0' + blank.substr(6, 20) + '\xff' + blank.substr(27), 'k', false, 5,
       26},
      {"key 0", std::string(20, '\0') + "\x01" + std::string(3, '\0'), 0, false, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> text = BytesOf(c.text);
    // Filled with stray bits beforehand, so a word that MarkInk merely adds to, without first
    // clearing or overwriting it, shows up below.
    std::vector<uint64_t> ink(InkWords(text.size()), 0x3333333333333333u);
    const InkRange range = MarkInk(text, c.key, ink);
    EXPECT_EQ(c.empty, range.empty);
    // For a row without ink, `empty` is the whole answer here; the positions are left to the
    // random test.
    if (!c.empty) {
      EXPECT_EQ(c.first, range.first);
      EXPECT_EQ(c.last, range.last);
    }
    // Runs to the end of the last word, not of the text: for a row of 40 bytes, bits 40 to 63 must
    // be clear.
    for (size_t i = 0; i < ink.size() * 64; ++i) {
      const bool want = i < text.size() && text[i] != c.key;
      EXPECT_EQ(want, (ink[i / 64] >> (i % 64) & 1) != 0) << "at " << i;
    }
  }
}

TEST(MarkInk, WidePathAgreesWithTheByteByByteOne) {
  // A fixed seed, so a failing row comes up again on the next run.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  // Lengths up to 140 pass through two full words of 64 and on to a tail of 12 bytes, so every
  // split into words, blocks and single bytes up to there occurs.
  for (size_t length = 0; length <= 140; ++length) {
    for (size_t offset = 0; offset < 16; offset += 5) {
      // 0 leaves the row blank and 100 draws every byte at random, though a drawn byte may still
      // happen to equal the key.
      for (int ink_percent : {0, 2, 50, 100}) {
        const auto key = static_cast<uint8_t>(byte(random));
        std::vector<uint8_t> text(offset + length);
        for (size_t i = 0; i < text.size(); ++i) {
          text[i] = percent(random) < ink_percent ? static_cast<uint8_t>(byte(random)) : key;
        }
        const auto row = std::span<const uint8_t>(text).subspan(offset);
        // Starts with all bits set, the opposite of the reference's buffer, so the final
        // comparison of the words also catches bits left standing.
        std::vector<uint64_t> wide_ink(InkWords(length), ~uint64_t{0});
        std::vector<uint64_t> plain_ink(InkWords(length), 0);
        const InkRange wide = MarkInk(row, key, wide_ink);
        const InkRange plain = MarkInkByBytes(row, key, plain_ink);
        SCOPED_TRACE("length " + std::to_string(length) + ", offset " + std::to_string(offset));
        EXPECT_EQ(plain.empty, wide.empty);
        // Compared for blank rows too: both ways must then leave first and last at 0.
        EXPECT_EQ(plain.first, wide.first);
        EXPECT_EQ(plain.last, wide.last);
        EXPECT_EQ(plain_ink, wide_ink);
      }
    }
  }
}

}  // namespace
