// Where a text goes and whether it fits, at the rounding steps and at every boundary of the
// signed widths. The files are headers alone: the sizes they claim are all that matters here.
#include <gtest/gtest.h>

#include "e2e/scene.h"

namespace {

struct Size {
  int32_t width;
  int32_t height;
};

struct PlacementCase {
  const char* name;
  Size picture;
  Size top;
  Size bottom;
  std::string want_after_size_lines;  // everything after the top text's size line
  int want_status;
  bool copied;  // whether the output picture was made
};

const std::string Overflow = FailureReport(6, '3');
const std::string Stop = "STOP!\r\n" + StopBytes("0003");
const std::string TopTooWide = "Der obere Text ist zu breit!\r\n" + Stop;
const std::string TopTooHigh = "Der obere Text ist zu hoch!\r\n" + Stop;
const std::string Copied = "Groesse: 1078 Bytes.\r\n";

// The top placed, the output made, then a bottom text as wide as the picture stops the run.
std::string TopPlacedThenBottomTooWide(const std::string& x, const std::string& y,
                                       const std::string& total, const Size& bottom) {
  return "Positionierung oben bei x:" + x + ", y:" + y + "Pixel.\r\nInsgesamt" + total +
         "Pixel.\r\n" + Copied + SizeLine("Unten: ", "UNTEN.BMP", bottom.height, bottom.width) +
         "Der untere Text ist zu breit!\r\n" + Stop;
}

std::vector<PlacementCase> MakePlacementCases() {
  auto placed = [](const char* name, Size picture, Size top, const char* x, const char* y,
                   const char* total) {
    const Size bottom = {picture.width, 1};
    return PlacementCase{
        name, picture, top, bottom, TopPlacedThenBottomTooWide(x, y, total, bottom), 1, true};
  };
  auto refused = [](const char* name, Size picture, Size top, const std::string& want, int status) {
    return PlacementCase{name, picture, top, {picture.width, 1}, want, status, false};
  };
  // The top text 8 x 1 in a 10 x 4 picture sits at x 1, y 2; the bottom text varies.
  auto bottom = [](const char* name, Size text, const std::string& want, int status) {
    return PlacementCase{name,
                         {10, 4},
                         {8, 1},
                         text,
                         "Positionierung oben bei x: 1 , y: 2 Pixel.\r\nInsgesamt 8 Pixel.\r\n" +
                             Copied + SizeLine("Unten: ", "UNTEN.BMP", text.height, text.width) +
                             want,
                         status,
                         true};
  };
  return {
      // x is half the difference, an exact half rounded to the even neighbour.
      refused("difference_0_too_wide", {10, 4}, {10, 1}, TopTooWide, 1),
      refused("difference_1_too_wide", {10, 4}, {9, 1}, TopTooWide, 1),
      placed("difference_2_gives_1", {10, 4}, {8, 1}, " 1 ", " 2 ", " 8 "),
      placed("difference_3_gives_2", {10, 4}, {7, 1}, " 2 ", " 2 ", " 7 "),
      placed("difference_4_gives_2", {10, 4}, {6, 1}, " 2 ", " 2 ", " 6 "),
      placed("difference_5_gives_2", {10, 4}, {5, 1}, " 2 ", " 2 ", " 5 "),
      placed("difference_7_gives_4", {10, 4}, {3, 1}, " 4 ", " 2 ", " 3 "),
      placed("difference_65534_gives_32767", {65536, 4}, {2, 1}, " 32767 ", " 2 ", " 2 "),
      refused("difference_65535_overflows", {65537, 4}, {2, 1}, Overflow, 6),
      refused("difference_minus_65537_is_too_wide", {10, 4}, {65547, 1}, TopTooWide, 1),
      refused("difference_minus_65538_overflows", {10, 4}, {65548, 1}, Overflow, 6),
      refused("difference_beyond_32_bits", {INT32_MIN, 4}, {1, 1}, Overflow, 6),
      refused("negative_text_width_beyond_32_bits", {INT32_MAX, 4}, {-1, 1}, Overflow, 6),

      // The top text needs one free row above and one below.
      placed("top_height_picture_minus_2_at_y_1", {10, 6}, {8, 4}, " 1 ", " 1 ", " 32 "),
      refused("top_height_picture_minus_1_too_high", {10, 6}, {8, 5}, TopTooHigh, 1),
      refused("top_taller_by_32767_too_high", {10, 6}, {8, 32773}, TopTooHigh, 1),
      refused("top_taller_by_32768_overflows", {10, 6}, {8, 32774}, Overflow, 6),
      placed("y_32767_placed", {10, 32769}, {8, 1}, " 1 ", " 32767 ", " 8 "),
      refused("y_32768_overflows", {10, 32770}, {8, 1}, Overflow, 6),
      refused("picture_40000_high_overflows", {10, 40000}, {8, 10}, Overflow, 6),
      refused("height_difference_beyond_32_bits", {10, INT32_MIN}, {8, 1}, Overflow, 6),

      // The bottom text always goes to y 1 and may fill all rows but the first.
      bottom("bottom_height_picture_minus_1_placed", {8, 3},
             "Positionierung unten bei x: 1 , y: 1 Pixel.\r\nInsgesamt 24 Pixel.\r\n", 0),
      bottom("bottom_height_of_the_picture_too_high", {8, 4},
             "Der untere Text ist zu hoch!\r\n" + Stop, 1),
      bottom("bottom_difference_1_too_wide", {9, 1}, "Der untere Text ist zu breit!\r\n" + Stop, 1),
      bottom("bottom_difference_65535_overflows", {-65525, 1}, Overflow, 6),
  };
}

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, ReportsThePositionOrEndsAtTheRightCheck) {
  const PlacementCase& c = GetParam();
  const Files before = {{"bild.bmp", MakeHeader(c.picture.width, c.picture.height)},
                        {"oben.bmp", MakeHeader(c.top.width, c.top.height)},
                        {"unten.bmp", MakeHeader(c.bottom.width, c.bottom.height)}};
  const fs::path directory = LayOut({before});
  const ToolResult result = RunTool(directory, {"bild.bmp", "oben.bmp", "unten.bmp"});
  EXPECT_EQ(BannerBytes + SizeLine("Bild: ", "BILD.BMP", c.picture.height, c.picture.width) +
                SizeLine("Oben: ", "OBEN.BMP", c.top.height, c.top.width) + c.want_after_size_lines,
            MaskAddressLine(result.out));
  EXPECT_EQ(c.want_status, result.status);
  Files after = before;
  if (c.copied) after["quorvant.bmp"] = before.at("bild.bmp");
  EXPECT_TRUE(after == ListFiles(directory)) << "kept in " << directory;
  if (!HasFailure()) fs::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, Placement, testing::ValuesIn(MakePlacementCases()),
                         [](const testing::TestParamInfo<PlacementCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
