#include "text/raster.h"

#include <gtest/gtest.h>

#include "companions/classic_bmp.h"

namespace {

// The same picture as the companions' encoder writes it from indices: the reference for the
// header, the palette, the row order and the padding.
std::string EncodeByIndices(int32_t width, int32_t height, const std::vector<uint8_t>& indices) {
  ClassicBitmap bitmap{width, height, {}, indices};
  for (size_t i = 0; i < bitmap.palette.size(); ++i) {
    const auto grey = static_cast<uint8_t>(i);
    bitmap.palette[i] = {grey, grey, grey};
  }
  return EncodeClassicBitmap(bitmap);
}

TEST(MakeBlankBitmapFile, IsTheClassicFileOfAllBackground) {
  // Every remainder of the width by four, so that every padding length is written.
  for (int32_t width : {1, 2, 3, 4, 5, 8, 11}) {
    for (int32_t height : {1, 2, 7}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      const std::vector<uint8_t> background(static_cast<size_t>(width * height), BackgroundIndex);
      EXPECT_TRUE(EncodeByIndices(width, height, background) == MakeBlankBitmapFile(width, height));
    }
  }
}

TEST(CentreInFile, PutsTheOddRemainderRightAndBelowInTheStoredRows) {
  std::string file = MakeBlankBitmapFile(5, 4);
  const InkCanvas canvas = CentreInFile(file, 5, 4, 2, 1);
  canvas.top_left[0] = canvas.ink;
  canvas.top_left[1] = canvas.ink;
  // 5 wide, so each stored row takes 8 bytes, the bottom row first: the line is in the second
  // row from the top, the third stored.
  const std::string want_rows(
      "\xFF\xFF\xFF\xFF\xFF\x00\x00\x00"
      "\xFF\xFF\xFF\xFF\xFF\x00\x00\x00"
      "\xFF\x00\x00\xFF\xFF\x00\x00\x00"
      "\xFF\xFF\xFF\xFF\xFF\x00\x00\x00",
      32);
  ASSERT_EQ(1078u + 32u, file.size());
  EXPECT_EQ(want_rows, file.substr(1078));
  EXPECT_EQ(std::string("\x56\x04\x00\x00", 4), file.substr(2, 4));             // file size 1110
  EXPECT_EQ(std::string("\x20\x00\x00\x00", 4), file.substr(34, 4));            // pixel bytes 32
  EXPECT_EQ(std::string("\xFF\xFF\xFF\x00", 4), file.substr(54 + 4 * 255, 4));  // 255 white
  EXPECT_EQ(std::string("\x00\x00\x00\x00", 4), file.substr(54, 4));            // 0 black
}

TEST(CentreInFile, StepsDownwardThroughRowsStoredBottomUp) {
  // A line as high as the file and one column narrower: its rows are the stored rows reversed.
  std::string file = MakeBlankBitmapFile(3, 3);
  const InkCanvas canvas = CentreInFile(file, 3, 3, 2, 3);
  for (ptrdiff_t row = 0; row < 3; ++row) canvas.top_left[row * canvas.row_step + row % 2] = 0;
  std::vector<uint8_t> want(9, BackgroundIndex);  // top-down, as the encoder takes them
  want[0] = want[4] = want[6] = InkIndex;
  EXPECT_TRUE(EncodeByIndices(3, 3, want) == file);
}

}  // namespace
