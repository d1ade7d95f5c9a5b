#include "text/raster.h"

#include <gtest/gtest.h>

TEST(CentreRaster, PutsTheOddRemainderRightAndBelow) {
  const Raster line{2, 1, {1, 1}};
  const Raster got = CentreRaster(line, 5, 4);
  const std::vector<uint8_t> want = {
      0, 0, 0, 0, 0,  //
      0, 1, 1, 0, 0,  //
      0, 0, 0, 0, 0,  //
      0, 0, 0, 0, 0,  //
  };
  EXPECT_EQ(5, got.width);
  EXPECT_EQ(4, got.height);
  EXPECT_EQ(want, got.ink);
}

TEST(EncodeBitmapFile, StoresRowsBottomUpPaddedWithZeros) {
  // 5 wide, so each stored row takes 8 bytes; the top row has ink at both ends.
  const Raster raster{5, 2, {1, 0, 0, 0, 1, 0, 0, 1, 0, 0}};
  const std::string got = EncodeBitmapFile(raster);
  ASSERT_EQ(1078u + 16u, got.size());
  const std::string pixels = got.substr(1078);
  EXPECT_EQ(std::string("\xFF\xFF\x00\xFF\xFF\x00\x00\x00"
                        "\x00\xFF\xFF\xFF\x00\x00\x00\x00",
                        16),
            pixels);
  EXPECT_EQ(std::string("\x46\x04\x00\x00", 4), got.substr(2, 4));             // file size 1094
  EXPECT_EQ(std::string("\x10\x00\x00\x00", 4), got.substr(34, 4));            // pixel bytes 16
  EXPECT_EQ(std::string("\xFF\xFF\xFF\x00", 4), got.substr(54 + 4 * 255, 4));  // 255 white
  EXPECT_EQ(std::string("\x00\x00\x00\x00", 4), got.substr(54, 4));            // 0 black
}
