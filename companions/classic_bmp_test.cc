/*
 * Checks the BMP encoder byte for byte against headers and rows spelled out by hand, then checks
 * the decoder by a round trip and by damaged copies of the encoder's output. The decoder test
 * relies on the encoder for its input, so a failure in the first test can make the second fail
 * too.
 */
#include "companions/classic_bmp.h"

#include <gtest/gtest.h>

namespace {

std::string LittleEndian(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
  return out;
}

// The 54 header bytes written out field by field, independently of the encoder.
std::string HeaderBytes(uint32_t width, uint32_t height, uint32_t stride) {
  const uint32_t pixels = stride * height;
  // 1078 is 14 + 40 + 256 * 4, the two headers and the palette, after which the pixels begin.
  return "BM" + LittleEndian(1078 + pixels, 4) + LittleEndian(0, 4) + LittleEndian(1078, 4) +
         LittleEndian(40, 4) + LittleEndian(width, 4) + LittleEndian(height, 4) +
         LittleEndian(1, 2) + LittleEndian(8, 2) + LittleEndian(0, 4) + LittleEndian(pixels, 4) +
         LittleEndian(2835, 4) + LittleEndian(2835, 4) + LittleEndian(256, 4) + LittleEndian(0, 4);
}

TEST(EncodeClassicBitmap, WritesTheHeaderPaletteAndPaddedRowsBottomUp) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> indices;  // top row first
    uint32_t stride;
    std::string pixels;  // as stored: bottom row first, padded
  };
  // The explicit string lengths keep the zero bytes, at which a plain literal would end.
  const Case cases[] = {
      {"5 wide pads each row to 8",
       5,
       2,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       8,
       std::string("\x06\x07\x08\x09\x0A\0\0\0\x01\x02\x03\x04\x05\0\0\0", 16)},
      {"4 wide needs no padding", 4, 1, {0, 255, 0, 255}, 4, std::string("\0\xFF\0\xFF", 4)},
      {"1 wide pads to 4", 1, 3, {7, 8, 9}, 4, std::string("\x09\0\0\0\x08\0\0\0\x07\0\0\0", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassicBitmap bitmap{c.width, c.height, {}, c.indices};
    for (size_t i = 0; i < 256; ++i) {
      // Green runs against red and blue is constant, so swapped channels show in the entries
      // compared below.
      bitmap.palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 9};
    }
    const std::string got = EncodeClassicBitmap(bitmap);
    ASSERT_EQ(1078u + c.pixels.size(), got.size());
    EXPECT_EQ(
        HeaderBytes(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), c.stride),
        got.substr(0, 54));
    EXPECT_EQ(std::string("\x09\xFF\x00\x00", 4), got.substr(54, 4)) << "blue, green, red, 0";
    // Entry 255 starts at byte 1074 and ends just where the pixel data begins.
    EXPECT_EQ(std::string("\x09\x00\xFF\x00", 4), got.substr(54 + 255 * 4, 4));
    EXPECT_EQ(c.pixels, got.substr(1078));
  }
}

// What the tool leaves is read back as it was written; any other layout is refused.
TEST(DecodeClassicBitmap, ReadsWhatTheEncoderWritesAndNothingElse) {
  ClassicBitmap bitmap{5, 3, {}, {}};
  for (size_t i = 0; i < 256; ++i) {
    // The product wraps at 256, but as 7 is odd, each entry still gets a red of its own.
    bitmap.palette[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(i)};
  }
  // The largest index is 14 * 17 = 238, so the values fit in a byte and all differ.
  for (uint8_t i = 0; i < 15; ++i) bitmap.indices.push_back(static_cast<uint8_t>(i * 17));
  const std::string file = EncodeClassicBitmap(bitmap);
  const std::optional<ClassicBitmap> read = DecodeClassicBitmap(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(5, read->width);
  EXPECT_EQ(3, read->height);
  EXPECT_EQ(bitmap.indices, read->indices);
  EXPECT_TRUE(bitmap.palette == read->palette);

  struct Case {
    const char* name;
    size_t at;  // a header byte changed
    char value;
    size_t length;  // the file cut to this length
  };
  // Each case breaks one rule. 0xFF in byte 25, the top byte of the height, makes it negative;
  // 0x37 moves the offset from 1078 to 1079; 1 in byte 48 raises the palette count from 256 to
  // 65792. The last two rewrite the 'B' already there, so only the cut matters: 1101 bytes where
  // 1102 are needed, and 20 where the headers take 54.
  const Case refused[] = {
      {"24 bits per pixel", 28, 24, file.size()},
      {"compressed", 30, 1, file.size()},
      {"stored top-down", 25, '\xFF', file.size()},
      {"pixel data elsewhere", 10, 0x37, file.size()},
      {"a palette longer than 256", 48, 1, file.size()},
      {"a row short", 0, 'B', file.size() - 1},
      {"no header", 0, 'B', 20},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::string changed = file.substr(0, c.length);
    if (c.at < changed.size()) changed[c.at] = c.value;
    EXPECT_FALSE(DecodeClassicBitmap(changed).has_value());
  }
}

}  // namespace
