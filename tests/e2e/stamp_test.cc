// The stamped pixels of whole runs against a reference of its own: the picture and the texts as
// two-dimensional rows, each ink pixel set to 0 at its row and column, the result encoded again.
#include <gtest/gtest.h>

#include <random>

#include "e2e/scene.h"

namespace {

using PixelRows = std::vector<std::string>;  // stored rows, bottom first, `width` bytes each

// Each row must hold exactly `width` bytes; StampInto indexes by `width` without checking.
struct Image {
  int32_t width = 0;
  PixelRows rows;
  int32_t Height() const { return static_cast<int32_t>(rows.size()); }
};

// The background is drawn once per image, and each pixel is then redrawn with probability
// `ink_share`; 1.0 gives pure noise. The first pixel may be redrawn too, in which case the
// background itself usually differs from the key and gets stamped.
Image RandomImage(std::mt19937& random, int32_t width, int32_t height, double ink_share) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::bernoulli_distribution ink(ink_share);
  Image image{width, PixelRows(static_cast<size_t>(height), std::string())};
  const char background = static_cast<char>(byte(random));
  for (std::string& row : image.rows) {
    for (int32_t column = 0; column < width; ++column) {
      row += ink(random) ? static_cast<char>(byte(random)) : background;
    }
  }
  return image;
}

// Half of a positive difference, an exact half to the even neighbour.
int32_t CentredColumn(int32_t free_columns) {
  // 7 free columns give 3, which is odd and goes up to 4 (3.5 to 4); 5 give 2, which stays (2.5 to
  // 2). An even difference such as 2 halves exactly, so its odd result 1 is kept.
  int32_t x = free_columns / 2;
  if (free_columns % 2 == 1 && x % 2 == 1) ++x;
  return x;
}

// The reference: every text pixel unlike the text's first pixel darkens its picture pixel.
void StampInto(PixelRows& picture, const Image& text, int32_t x, int32_t y) {
  const char key = text.rows[0][0];
  for (int32_t row = 0; row < text.Height(); ++row) {
    for (int32_t column = 0; column < text.width; ++column) {
      if (text.rows[static_cast<size_t>(row)][static_cast<size_t>(column)] != key) {
        // Rows are stored bottom first, so `y` counts up from the picture's lowest row. The caller
        // must keep the whole text inside the picture.
        picture[static_cast<size_t>(y + row)][static_cast<size_t>(x + column)] = '\0';
      }
    }
  }
}

std::string PlacementLines(const char* band, int32_t x, int32_t y, const Image& text) {
  // The width is widened first so that the product is computed in 64 bits.
  return PlaceLines(band, x, y, int64_t{text.width} * text.Height());
}

// The placement needs a top text at least one row lower than the picture, or its row would be
// negative, and the same of the bottom text, which starts at row 1. Neither text may be wider than
// the picture.
struct StampCase {
  int32_t picture_width, picture_height;
  int32_t top_width, top_height;
  int32_t bottom_width, bottom_height;
};

TEST(Stamping, MatchesATwoDimensionalReference) {
  // A fixed seed repeats the same cases and pixels on every run with the same standard library.
  std::mt19937 random(20040926);
  std::vector<StampCase> cases = {
      {12, 5, 5, 3, 5, 4},       // texts 5 wide: rows 8 bytes apart
      {641, 6, 639, 4, 600, 5},  // picture 641 wide: rows 644 bytes apart
      {7, 3, 5, 1, 1, 2},        // the smallest fits in both bands
  };
  for (int i = 0; i < 9; ++i) {
    auto pick = [&random](int32_t low, int32_t high) {
      return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    const int32_t width = pick(3, 40);
    const int32_t height = pick(3, 14);
    // Braced initialisers are evaluated left to right, so the draws keep a fixed order. The bottom
    // text may be one row taller than the top one: from row 1 it can reach the picture's last row.
    cases.push_back({width, height, pick(1, width - 2), pick(1, height - 2), pick(1, width - 2),
                     pick(1, height - 1)});
  }
  for (const StampCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "picture " << c.picture_width << " x " << c.picture_height
                                    << ", top " << c.top_width << " x " << c.top_height
                                    << ", bottom " << c.bottom_width << " x " << c.bottom_height);
    const Image picture = RandomImage(random, c.picture_width, c.picture_height, 1.0);
    const Image top = RandomImage(random, c.top_width, c.top_height, 0.4);
    const Image bottom = RandomImage(random, c.bottom_width, c.bottom_height, 0.4);
    const Files before = {{"bild.bmp", MakeBitmapRows(picture.width, picture.rows)},
                          {"oben.bmp", MakeBitmapRows(top.width, top.rows)},
                          {"unten.bmp", MakeBitmapRows(bottom.width, bottom.rows)}};

    const int32_t top_x = CentredColumn(c.picture_width - c.top_width);
    // Leaves one row free above the text: height 5 with a text of 3 gives row 1, so rows 1 to 3
    // are covered and row 4 stays clear.
    const int32_t top_y = c.picture_height - c.top_height - 1;
    const int32_t bottom_x = CentredColumn(c.picture_width - c.bottom_width);
    PixelRows stamped = picture.rows;
    StampInto(stamped, top, top_x, top_y);
    // The two texts may overlap; since stamping only ever writes 0, their order does not change
    // the reference.
    StampInto(stamped, bottom, bottom_x, 1);

    const fs::path directory = LayOut({before});
    const ToolResult result = RunTool(directory, {"bild.bmp", "oben.bmp", "unten.bmp"});
    // The report is compared as a whole, so the order counts: the copy line stands between the top
    // text's placement and the bottom text's size. Sizes are passed height first.
    EXPECT_EQ(BannerBytes + SizeLine("Bild: ", "BILD.BMP", c.picture_height, c.picture_width) +
                  SizeLine("Oben: ", "OBEN.BMP", c.top_height, c.top_width) +
                  PlacementLines("oben", top_x, top_y, top) +
                  CopyLine(static_cast<int64_t>(before.at("bild.bmp").size())) +
                  SizeLine("Unten: ", "UNTEN.BMP", c.bottom_height, c.bottom_width) +
                  PlacementLines("unten", bottom_x, 1, bottom),
              result.out);
    EXPECT_EQ(0, result.status);
    Files after = before;
    // The inputs must come through unchanged, with the output as the only new file.
    after["quorvant.bmp"] = MakeBitmapRows(picture.width, stamped);
    EXPECT_TRUE(after == ListFiles(directory)) << "kept in " << directory;
    // HasFailure covers the whole test, so after one failing case the directories of later cases
    // are kept as well.
    if (!HasFailure()) fs::remove_all(directory);
  }
}

}  // namespace
