// --ink auto judges the bands where the texts will stand, by the pixels where a text would fade
// first, and says when even the better of black and white reads poorly in one of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoders.h"

namespace fs = std::filesystem;

namespace {

// Rows of one colour each, given as runs: {rows, colour}.
std::vector<Colour> MakeRows(int32_t width, const std::vector<std::pair<int, Colour>>& runs) {
  std::vector<Colour> colours;
  for (const auto& [rows, colour] : runs) {
    colours.insert(colours.end(), static_cast<size_t>(rows * width), colour);
  }
  return colours;
}

TEST(InkBands, ReadsInBothBandsOrNamesTheWeakOne) {
  constexpr Colour Dark{5, 5, 5}, Bright{235, 235, 235}, Grey{170, 170, 170}, Mid{100, 100, 100},
      Navy{20, 20, 60}, Snow{250, 250, 250}, Black{0, 0, 0}, White{255, 255, 255};
  struct Case {
    const char* name;
    std::vector<std::pair<int, Colour>> runs;  // 50 rows in all: the bands are 5 rows each
    std::vector<std::string> options;
    Colour want_ink;
    std::vector<std::string> warning;  // parts of the one warning line; none: no warning
  };
  const Case cases[] = {
      {"dark top, bright bottom",
       {{5, Dark}, {40, Grey}, {5, Bright}},
       {},
       White,
       {"Textfarbe #FFFFFF", "im unteren Textband (die untersten 5 Zeilen) kaum ab",
        "dort liest sich --ink black besser"}},
      {"dark top, light grey bottom",
       {{5, Dark}, {40, Dark}, {5, Grey}},
       {},
       White,
       {"im unteren Textband", "Kontrast 2,", "--ink black besser (9,"}},
      {"dark top, mid grey bottom: white reads in both",
       {{5, Navy}, {40, Bright}, {5, Mid}},
       {},
       White,
       {}},
      {"bright top and bottom", {{5, Bright}, {40, Dark}, {5, Grey}}, {}, Black, {}},
      {"dark rows below the top band", {{5, Snow}, {5, Dark}, {40, Grey}}, {}, Black, {}},
      // Half of a taller top band dark, half snow: black and white each fade in one half
      // (white a little less); green (0, 128, 0) gives 4.0:1 against both.
      {"--bands takes them in",
       {{5, Snow}, {5, Dark}, {40, Grey}},
       {"--bands", "10"},
       White,
       {"im oberen Textband (die obersten 10 Zeilen)", "Kontrast 1,0:1",
        "--ink green besser (4,0:1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    std::ofstream(directory / "in.png", std::ios::binary)
        << EncodeRgbPng(20, 50, MakeRows(20, c.runs));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--ink", "auto", "in.png", "out.bmp"});
    const PictureRun run = RunPicture(directory, args);
    ASSERT_EQ(0, run.status) << run.err;
    std::ifstream in(directory / "out.bmp", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const Classic picture = DecodeClassic(bytes.str());
    ASSERT_FALSE(picture.palette.empty());
    EXPECT_EQ(c.want_ink, picture.palette[0]);
    if (c.warning.empty()) {
      EXPECT_EQ("", run.err);
    } else {
      const std::string start = "quorvant-picture: Warnung: die Textfarbe ";
      EXPECT_EQ(start, run.err.substr(0, start.size())) << run.err;
      EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
      for (const std::string& part : c.warning) {
        EXPECT_NE(std::string::npos, run.err.find(part)) << part << " in " << run.err;
      }
    }
    if (!HasFailure()) fs::remove_all(directory.parent_path());
  }
}

}  // namespace
