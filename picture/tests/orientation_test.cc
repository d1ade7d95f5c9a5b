// Photos that record how the camera was held: each of the eight EXIF orientations comes out
// upright, --no-rotate keeps the stored rows, and the size limits apply to the upright picture.
#include "picture/orientation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoders.h"

namespace fs = std::filesystem;

namespace {

// Six colours far apart, so that each cell of a 3 × 2 grid is known by its colour.
constexpr Colour A{200, 0, 0}, B{0, 200, 0}, C{0, 0, 200}, D{200, 200, 0}, E{0, 200, 200},
    F{200, 0, 200};

struct Shown {
  int32_t width, height;
  std::vector<Colour> colours;  // top row first
};

// A grid of cells as a picture with each cell three pixels square: the smallest that takes
// a text whichever way it is turned.
Shown Cells(int32_t columns, int32_t rows, const std::vector<Colour>& cells) {
  Shown picture{columns * 3, rows * 3, {}};
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      picture.colours.push_back(cells[static_cast<size_t>(y / 3 * columns + x / 3)]);
    }
  }
  return picture;
}

// Stored:  A B C
//          D E F
const Shown Stored = Cells(3, 2, {A, B, C, D, E, F});

Shown RunOn(const std::string& input, std::vector<std::string> options = {}) {
  const fs::path directory = MakeRunDirectory();
  std::ofstream(directory / "in", std::ios::binary) << input;
  options.insert(options.end(), {"in", "out.bmp"});
  const PictureRun run = RunPicture(directory, options);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  std::ifstream in(directory / "out.bmp", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const Classic picture = DecodeClassic(bytes.str());
  if (!testing::Test::HasFailure()) fs::remove_all(directory.parent_path());
  return {picture.width, picture.height, picture.Colours()};
}

TEST(Orientation, TurnsEachOfTheEightUpright) {
  struct Case {
    int orientation;
    bool big_endian;
    Shown want;
  };
  const Case cases[] = {
      {1, true, Cells(3, 2, {A, B, C, D, E, F})},
      {2, false, Cells(3, 2, {C, B, A, F, E, D})},  // mirrored left to right
      {3, true, Cells(3, 2, {F, E, D, C, B, A})},   // half round
      {4, false, Cells(3, 2, {D, E, F, A, B, C})},  // mirrored top to bottom
      {5, true, Cells(2, 3, {A, D, B, E, C, F})},   // along the main diagonal
      {6, false, Cells(2, 3, {D, A, E, B, F, C})},  // a quarter clockwise
      {7, true, Cells(2, 3, {F, C, E, B, D, A})},   // along the other diagonal
      {8, false, Cells(2, 3, {C, F, B, E, A, D})},  // a quarter anticlockwise
      {9, true, Cells(3, 2, {A, B, C, D, E, F})},   // no orientation: as stored
      {0, false, Cells(3, 2, {A, B, C, D, E, F})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const std::string png = AddPngExif(EncodeRgbPng(9, 6, Stored.colours),
                                       MakeExifOrientation(c.orientation, c.big_endian));
    const Shown got = RunOn(png);
    EXPECT_EQ(c.want.width, got.width);
    EXPECT_EQ(c.want.height, got.height);
    EXPECT_EQ(c.want.colours, got.colours);
    const Shown kept = RunOn(png, {"--no-rotate"});
    EXPECT_EQ(9, kept.width);
    EXPECT_EQ(Stored.colours, kept.colours) << "--no-rotate keeps the stored rows";
  }
}

// A phone held upright stores a wide picture to be turned a quarter clockwise: the limits
// are those of the picture as shown, tall and narrow.
TEST(Orientation, LimitsApplyToTheUprightPicture) {
  // Left half dark, right half bright, as stored; shown, the top is dark and the bottom bright.
  std::vector<Colour> colours;
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 64; ++x)
      colours.push_back(x < 32 ? Colour{20, 20, 20} : Colour{240, 240, 240});
  }
  struct Case {
    const char* name;
    std::string input;
    int tolerance;
  };
  const std::string tiff = MakeExifOrientation(6, false);
  const Case cases[] = {
      {"png", AddPngExif(EncodeRgbPng(64, 32, colours), tiff), 0},
      {"jpeg", AddJpegExif(EncodeJpeg(64, 32, colours, 95), tiff), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shown got = RunOn(c.input, {"--max-width", "16"});
    ASSERT_EQ(16, got.width);
    ASSERT_EQ(32, got.height);
    ASSERT_EQ(16u * 32, got.colours.size());
    const Colour top = got.colours[2 * 16 + 8];
    const Colour bottom = got.colours[29 * 16 + 8];
    EXPECT_NEAR(20, top.red, c.tolerance);
    EXPECT_NEAR(240, bottom.red, c.tolerance);
    const Shown kept = RunOn(c.input, {"--no-rotate", "--max-width", "16"});
    EXPECT_EQ(16, kept.width);
    EXPECT_EQ(8, kept.height);
  }
}

TEST(ReadExifOrientation, TakesOnlyAWellFormedTag) {
  const std::string good = MakeExifOrientation(6, true);
  std::string wrong_type = good;
  wrong_type[13] = 4;  // a 32-bit number where a 16-bit one belongs
  std::string other_tag = good;
  other_tag[11] = 0x13;
  struct Case {
    const char* name;
    std::string bytes;
    Orientation want;
  };
  const Case cases[] = {
      {"bare TIFF data", good, 6},
      {"with the Exif header", std::string("Exif\0\0", 6) + good, 6},
      {"in a JPEG", AddJpegExif(EncodeJpeg(8, 8, std::vector<Colour>(64), 90), good), 6},
      {"empty", "", Upright},
      {"cut in the entry", good.substr(0, 16), Upright},
      {"cut in the header", good.substr(0, 5), Upright},
      {"a 32-bit value", wrong_type, Upright},
      {"another tag", other_tag, Upright},
      {"out of range", MakeExifOrientation(40000, false), Upright},
      {"no EXIF at all", "plain text, not a picture", Upright},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ReadExifOrientation(
                          {reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()}));
  }
}

}  // namespace
