// quorvant-picture run on inputs of every kind: the output is the classic layout holding the
// same picture, palette entry 0 is the ink and no other pixel uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "encoders.h"
#include "picture/scale.h"
#include "stamp/rules.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

// The case tables leave their trailing fields at the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The ink when no --ink is given; Conversion expects it in palette entry 0 even of a picture
// without a single black pixel.
constexpr Colour Black{0, 0, 0};
constexpr Colour White{255, 255, 255};

// Runs the program on `input` with `options` and decodes what it wrote; failures are
// reported as the test's own.
Classic Convert(const std::string& input, std::vector<std::string> options = {}) {
  // The input is named plain "in", without an extension, so the program has to tell the format
  // from the bytes themselves.
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, {{"in", input}});
  // The two file names go after the options, so a case lists its options alone.
  options.insert(options.end(), {"in", "out.bmp"});
  const PictureRun run = RunPicture(directory, options);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  // Convert therefore carries on after a failed run and may return a picture that means nothing,
  // which is why callers check HasFailure before they index into it.
  EXPECT_EQ(0, run.status) << run.err;
  // A warning counts as a failure too. A test that expects one has to call RunPicture itself, as
  // WarnsOfAPictureTooSmallForAnyText does.
  EXPECT_EQ("", run.err);
  const Classic picture = DecodeClassic(ReadBytes(directory / "out.bmp"));
  // After a failure the files stay for inspection. HasFailure covers the whole running test, so
  // once one case of a loop has failed, the directories of the later cases are kept as well. What
  // goes is the parent directory, which must therefore belong to this run alone.
  if (!testing::Test::HasFailure()) fs::remove_all(directory.parent_path());
  return picture;
}

// One row of the Conversion suite, filled by position, so a new field belongs at the end with a
// default. `want` holds width × height colours, top row first whatever the row order of the input,
// since the test compares it index by index with the decoded output.
struct ConvertCase {
  std::string name;
  std::string input;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Colour> want;
  int tolerance = 0;     // 0: every pixel exact; else the largest mean error of a channel
  bool lossless = true;  // the input holds `want` exactly, so its black pixels are known
  std::vector<std::string> options;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConvertCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ConvertCase& c, std::ostream* out) { *out << c.name; }

std::vector<ConvertCase> MakeConvertCases() {
  // A width of 13 fills no BMP row evenly: 1 bit per pixel takes 2 bytes, 4 bits take 7, 8 bits
  // take 13 and 24 bits take 39, padded to 4, 8, 16 and 40. A reader that gets the row length or a
  // half-used last byte wrong shifts the picture.
  const Sample eight = MakeSample(13, 6, 8);
  const Sample two = MakeSample(13, 6, 2);
  std::vector<uint8_t> grey;
  std::vector<Colour> grey_colours;
  for (uint8_t index : eight.indices) {
    // Spreads the indices over the whole grey range: 0 stays 0, 3 becomes 765 / 7 = 109 and 7
    // becomes 255. The product is computed as int, so it does not wrap at 8 bits.
    const auto value = static_cast<uint8_t>(index * 255 / 7);
    grey.push_back(value);
    grey_colours.push_back({value, value, value});
  }
  const std::vector<Colour> colours = eight.Colours();
  const std::vector<Colour> gradient = MakeGradient(48, 32);
  // Both helpers encode the same small samples, so the rows built with them differ in the file
  // layout and not in the picture expected.
  auto bmp = [&](const Sample& s, BmpLayout layout) { return EncodeBmp(s, layout); };
  auto true_bmp = [&](BmpLayout layout) {
    return EncodeTrueColourBmp(eight.width, eight.height, colours, layout);
  };
  // RLE8 with a move: two pixels, a jump right and up, one pixel, a row, the end. Skipped
  // pixels take entry 0 of the palette.
  const std::vector<Colour> four = {{9, 8, 7}, {200, 100, 50}, Black, {1, 250, 3}};
  // Traced from the bottom row up: 02 01 sets columns 0 and 1 to entry 1, 00 02 01 01 moves from
  // column 2 to column 3 one row up, 01 03 sets that pixel to entry 3, 00 00 ends the row, 04 02
  // fills the top row with entry 2 and 00 01 ends the picture. The length 14 is spelled out
  // because the string would otherwise stop at its first zero byte.
  const std::string delta =
      AssembleBmp(4, 3, 8, 1, four,
                  std::string("\x02\x01\x00\x02\x01\x01\x01\x03\x00\x00\x04\x02\x00\x01", 14));
  // Top row first, the reverse of the order in the file. Black is entry 2 of the input while entry
  // 0 is the nearly black 9, 8, 7, so the output passes only if the program renumbers the palette
  // instead of copying it.
  const std::vector<Colour> delta_want = {four[2], four[2], four[2], four[2], four[0], four[0],
                                          four[0], four[3], four[1], four[1], four[0], four[0]};

  // A row that ends after its colours has tolerance 0 and must match in every pixel. The 78 in the
  // transparent rows is 13 × 6: with alpha 0 nothing of the sample's own colours may show through,
  // only the background.
  std::vector<ConvertCase> cases = {
      {"png_grey", EncodeGreyPng(13, 6, grey), 13, 6, grey_colours},
      {"png_palette", EncodePalettePng(eight), 13, 6, colours},
      {"png_rgba", EncodeRgbaPng(13, 6, colours, 255), 13, 6, colours},
      {"png_interlaced", EncodeInterlacedPng(13, 6, colours), 13, 6, colours},
      {"png_rgba_transparent_over_white", EncodeRgbaPng(13, 6, colours, 0), 13, 6,
       std::vector<Colour>(78, White)},
      {"png_rgba_transparent_over_background",
       EncodeRgbaPng(13, 6, colours, 0),
       13,
       6,
       std::vector<Colour>(78, {0x20, 0x40, 0x60}),
       0,
       true,
       {"--background", "#204060"}},
      {"bmp_1_bit", bmp(two, {.bits = 1}), 13, 6, two.Colours()},
      {"bmp_4_bit", bmp(eight, {.bits = 4}), 13, 6, colours},
      {"bmp_8_bit", bmp(eight, {.bits = 8}), 13, 6, colours},
      {"bmp_8_bit_short_palette", bmp(eight, {.bits = 8, .palette_entries = 8}), 13, 6, colours},
      {"bmp_4_bit_short_palette", bmp(eight, {.bits = 4, .palette_entries = 8}), 13, 6, colours},
      {"bmp_8_bit_top_down", bmp(eight, {.bits = 8, .top_down = true}), 13, 6, colours},
      {"bmp_8_bit_v4_header", bmp(eight, {.bits = 8, .header_size = 108}), 13, 6, colours},
      {"bmp_8_bit_v5_header", bmp(eight, {.bits = 8, .header_size = 124, .palette_entries = 8}), 13,
       6, colours},
      {"bmp_8_bit_core_header", bmp(eight, {.bits = 8, .header_size = 12, .palette_entries = 8}),
       13, 6, colours},
      {"bmp_rle8", bmp(eight, {.bits = 8, .palette_entries = 8, .run_length = true}), 13, 6,
       colours},
      {"bmp_rle4", bmp(eight, {.bits = 4, .run_length = true}), 13, 6, colours},
      {"bmp_rle8_move", delta, 4, 3, delta_want},
      {"bmp_24_bit", true_bmp({.bits = 24}), 13, 6, colours},
      {"bmp_24_bit_top_down", true_bmp({.bits = 24, .top_down = true}), 13, 6, colours},
      {"bmp_32_bit", true_bmp({.bits = 32}), 13, 6, colours},
      {"bmp_32_bit_v5_alpha_masks",
       true_bmp({.bits = 32, .header_size = 124, .top_down = true, .bit_fields = true}), 13, 6,
       colours},
      {"bmp_32_bit_v4_masks", true_bmp({.bits = 32, .header_size = 108, .bit_fields = true}), 13, 6,
       colours},
      // 5-6-5 keeps only the high bits of each channel.
      {"bmp_16_bit_masks", true_bmp({.bits = 16, .bit_fields = true}), 13, 6, colours, 4},
      {"png_rgb_reduced", EncodeRgbPng(48, 32, gradient), 48, 32, gradient, 6},
      {"png_rgb_reduced_without_dither",
       EncodeRgbPng(48, 32, gradient),
       48,
       32,
       gradient,
       6,
       true,
       {"--no-dither"}},
      {"bmp_24_bit_reduced", EncodeTrueColourBmp(48, 32, gradient, {.bits = 24}), 48, 32, gradient,
       6},
      {"jpeg", EncodeJpeg(48, 32, gradient, 95), 48, 32, gradient, 8, false},
  };
  return cases;
}

class Conversion : public testing::TestWithParam<ConvertCase> {};

TEST_P(Conversion, GivesTheClassicLayoutWithTheSamePicture) {
  const ConvertCase& c = GetParam();
  const Classic picture = Convert(c.input, c.options);
  // Together with the two size checks below, this keeps the loop inside `want`, which is indexed
  // by the pixel count of the decoded picture.
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(c.width, picture.width);
  ASSERT_EQ(c.height, picture.height);
  EXPECT_EQ(Black, picture.palette[0]) << "entry 0 holds the default ink";
  const std::vector<Colour> got = picture.Colours();
  double error_sum[3] = {0, 0, 0};
  int index_zero_not_ink = 0;
  int ink_not_index_zero = 0;
  int wrong = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const Colour& w = c.want[i];
    const Colour& g = got[i];
    // Absolute differences, so that errors in opposite directions do not cancel out. Over the 1536
    // pixels of a 48 × 32 picture, a tolerance of 6 allows a sum of 9216 for each channel.
    error_sum[0] += std::abs(w.red - g.red);
    error_sum[1] += std::abs(w.green - g.green);
    error_sum[2] += std::abs(w.blue - g.blue);
    wrong += !(w == g);
    // The rule is checked both ways: index 0 only where the input is black, and black only as
    // index 0. It holds for reduced pictures too, where dithering must not bring the ink into a
    // pixel that was not black. A JPEG's decoded pixels may differ from `want`, so its black ones
    // cannot be told from here.
    if (c.lossless) {
      index_zero_not_ink += picture.indices[i] == 0 && !(w == Black);
      ink_not_index_zero += picture.indices[i] != 0 && w == Black;
    }
  }
  if (c.tolerance == 0) {
    EXPECT_EQ(0, wrong) << "pixels of another colour";
  }
  for (double sum : error_sum) EXPECT_LE(sum / static_cast<double>(got.size()), c.tolerance);
  EXPECT_EQ(0, index_zero_not_ink) << "pixels of index 0 that are not of the ink colour";
  EXPECT_EQ(0, ink_not_index_zero) << "ink-coloured pixels that are not index 0";
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only. MakeConvertCases runs when the tests are registered, before the first of
// them starts.
INSTANTIATE_TEST_SUITE_P(Inputs, Conversion, testing::ValuesIn(MakeConvertCases()),
                         [](const auto& row) { return row.param.name; });

TEST(Ink, EntryZeroHoldsTheInkAndOnlyItsPixels) {
  const Sample sample = MakeSample(13, 6, 8);
  const std::vector<Colour> colours = sample.Colours();
  struct Case {
    const char* option;
    Colour ink;
  };
  const Case cases[] = {
      {"white", White},
      {"WEISS", White},
      {"#30C0E0", {0x30, 0xC0, 0xE0}},
      {"#abcdef", {0xAB, 0xCD, 0xEF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const Classic picture = Convert(EncodePalettePng(sample), {"--ink", c.option});
    ASSERT_FALSE(testing::Test::HasFailure());
    EXPECT_EQ(c.ink, picture.palette[0]);
    EXPECT_EQ(colours, picture.Colours());
    for (size_t i = 0; i < colours.size(); ++i) {
      // Compares two truths, so it fails both for an ink-coloured pixel with another index and for
      // any other pixel with index 0. If the sample lacks the ink colour, no pixel at all may have
      // index 0.
      ASSERT_EQ(colours[i] == c.ink, picture.indices[i] == 0) << "pixel " << i;
    }
  }
}

TEST(Ink, AutoContrastsWithTheTopAndBottomBands) {
  struct Case {
    const char* name;
    Colour top, middle, bottom;
    Colour want;
  };
  // In the first two cases the middle is the opposite of the bands, so an ink chosen from the
  // whole picture, or from its middle, would be pulled towards the wrong answer.
  const Case cases[] = {
      {"dark", {10, 20, 60}, {250, 250, 250}, {30, 10, 20}, White},
      {"light", {240, 230, 200}, {5, 5, 5}, {250, 250, 250}, Black},
      // A dark top and a bright bottom: black would vanish at the top, white at the
      // bottom; mid grey at the bottom lets white show better than black at the top.
      {"dark_top_grey_bottom", {0, 0, 0}, {0, 0, 0}, {120, 120, 120}, White},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Colour> colours;
    for (int32_t y = 0; y < 30; ++y) {
      // Of the 30 rows, 0 to 4 are the top band, 25 to 29 the bottom band and the 20 between them
      // the middle.
      const Colour row = y < 5 ? c.top : y >= 25 ? c.bottom : c.middle;
      colours.insert(colours.end(), 20, row);
    }
    const Classic picture = Convert(EncodeRgbPng(20, 30, colours), {"--ink=auto"});
    ASSERT_FALSE(testing::Test::HasFailure());
    EXPECT_EQ(c.want, picture.palette[0]);
  }
}

TEST(Scale, FitsTheLimitsKeepingTheAspectRatio) {
  // Red on the left half, blue on the right: far from the edge each stays pure.
  std::vector<Colour> colours;
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 40; ++x)
      colours.push_back(x < 20 ? Colour{255, 0, 0} : Colour{0, 0, 255});
  }
  const std::string input = EncodeRgbPng(40, 20, colours);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int32_t width, height;
  };
  // In the third case a width of 30 alone would give 30 × 15, still too high, so the height
  // decides: 20 to 5 is a quarter, which makes 10 × 5. The last case sets limits equal to the
  // picture's size, which must leave it alone. Both spellings of an option, with a space and with
  // an equals sign, are used.
  const Case cases[] = {
      {"width", {"--max-width", "20"}, 20, 10},
      {"height", {"--max-height=10"}, 20, 10},
      {"the tighter of both", {"--max-width", "30", "--max-height", "5"}, 10, 5},
      {"already small enough", {"--max-width", "40", "--max-height", "20"}, 40, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Classic picture = Convert(input, c.options);
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_EQ(c.width, picture.width);
    ASSERT_EQ(c.height, picture.height);
    const std::vector<Colour> got = picture.Colours();
    for (int32_t y = 0; y < c.height; ++y) {
      // The inner parentheses keep the preprocessor from splitting the braced colour at its commas
      // into several macro arguments.
      EXPECT_EQ((Colour{255, 0, 0}), got[static_cast<size_t>(y * c.width)]);
      EXPECT_EQ((Colour{0, 0, 255}), got[static_cast<size_t>(y * c.width + c.width - 1)]);
    }
  }
}

TEST(Scale, NarrowsAPictureTooWideForTheTool) {
  const Classic picture = Convert(EncodeRgbPng(70000, 3, std::vector<Colour>(210000, {7, 8, 9})));
  ASSERT_FALSE(testing::Test::HasFailure());
  // No option asks for this; the width limit applies by itself. In proportion the height would be
  // 3 × 65535 / 70000, about 2.8, so it stays at 3 rows.
  EXPECT_EQ(65535, picture.width);
  EXPECT_EQ(3, picture.height);
  EXPECT_EQ((std::vector<Colour>(65535 * 3, {7, 8, 9})), picture.Colours());
}

// The limits are the tool's: the largest picture takes a one-pixel text in both bands and a
// pixel more in either direction does not; the smallest square is the first that takes any.
TEST(Scale, LimitsAreTheStampingRules) {
  // This test calls the functions directly instead of running the program, to hold the two limits
  // against the stamping rules themselves.
  const PictureSize largest = LargestPlaceablePicture();
  const int32_t side = SmallestPlaceableSide();
  struct Case {
    const char* name;
    BitmapSize picture;
    bool takes_one_pixel;
  };
  const Case cases[] = {
      {"the largest", {largest.width, largest.height}, true},
      {"a column wider", {largest.width + 1, largest.height}, false},
      {"a row higher", {largest.width, largest.height + 1}, false},
      {"the smallest square", {side, side}, true},
      {"a side less", {side - 1, side - 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A picture counts only if both bands take the text, so one failing band is enough for false.
    EXPECT_EQ(c.takes_one_pixel, StampsWhole(TextBand::Top, c.picture, {1, 1}) &&
                                     StampsWhole(TextBand::Bottom, c.picture, {1, 1}));
  }
  // One side that is a pixel short is enough to rule out any text; the other being long enough
  // does not help.
  EXPECT_FALSE(TakesAnyText({side, side - 1}));
}

TEST(Scale, WarnsOfAPictureTooSmallForAnyText) {
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, {{"in.png", EncodeRgbPng(40, 20, std::vector<Colour>(800, {1, 2, 3}))}});
  // 40 × 20 at a width of 4 becomes 4 × 2. The picture is still written and the status is 0,
  // because this is a warning and not an error. The smallest square is spelled out in the expected
  // message, so a change to the stamping rules that moves it must be carried over here.
  const PictureRun run = RunPicture(directory, {"--max-width", "4", "in.png", "out.bmp"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(
      "quorvant-picture: Warnung: ein Bild von 4 × 2 Pixeln nimmt keinen Text auf; quorvant "
      "braucht mindestens 3 × 3\n",
      run.err);
  const Classic picture = DecodeClassic(ReadBytes(directory / "out.bmp"));
  EXPECT_EQ(4, picture.width);
  EXPECT_EQ(2, picture.height);
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

// Every way the command line can go wrong: a message on standard error, the status, and no
// file left behind, not even a temporary one; an existing output stays as it was.
TEST(CommandLine, RefusesClearlyAndWritesNothing) {
  const std::string good = EncodePalettePng(MakeSample(13, 6, 8));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  // Status 2 stands for a command line that cannot be understood, 1 for a file that cannot be read
  // or written. Refused runs mostly name new.bmp as output, which would show up in the directory
  // listing if it were created.
  const Case cases[] = {
      {"no names", {}, 2, "quorvant-picture: erwartet genau zwei Dateinamen"},
      {"one name", {"in.png"}, 2, "quorvant-picture: erwartet genau zwei Dateinamen"},
      {"three names", {"in.png", "a.bmp", "b.bmp"}, 2, "quorvant-picture: erwartet genau zwei"},
      {"unknown option",
       {"--colour", "red", "in.png", "new.bmp"},
       2,
       "quorvant-picture: unbekannte Option \"--colour\""},
      {"unknown ink",
       {"--ink", "mauve", "in.png", "new.bmp"},
       2,
       "quorvant-picture: unbekannte Farbe \"mauve\""},
      {"short hex ink",
       {"--ink", "#FFF", "in.png", "new.bmp"},
       2,
       "quorvant-picture: unbekannte Farbe \"#FFF\""},
      {"unknown background",
       {"--background", "mauve", "in.png", "new.bmp"},
       2,
       "quorvant-picture: unbekannte Hintergrundfarbe \"mauve\""},
      {"bands not a number",
       {"--bands", "-3", "in.png", "new.bmp"},
       2,
       "quorvant-picture: --bands erwartet eine ganze Zahl ab 1"},
      {"ink without value",
       {"in.png", "new.bmp", "--ink"},
       2,
       "quorvant-picture: --ink braucht einen Wert"},
      {"zero width",
       {"--max-width", "0", "in.png", "new.bmp"},
       2,
       "quorvant-picture: --max-width erwartet eine ganze Zahl ab 1, nicht \"0\""},
      {"height not a number",
       {"--max-height=12x", "in.png", "new.bmp"},
       2,
       "quorvant-picture: --max-height erwartet eine ganze Zahl ab 1"},
      {"huge width",
       {"--max-width", "99999999999", "in.png", "new.bmp"},
       2,
       "quorvant-picture: --max-width erwartet eine ganze Zahl ab 1"},
      {"missing input",
       {"none.png", "new.bmp"},
       1,
       "quorvant-picture: Fehler: kann \"none.png\" nicht lesen: nicht gefunden\n"},
      {"directory as input",
       {".", "new.bmp"},
       1,
       "quorvant-picture: Fehler: kann \".\" nicht lesen: ist ein Verzeichnis\n"},
      {"not a picture",
       {"old.bmp", "new.bmp"},
       1,
       "quorvant-picture: Fehler: \"old.bmp\": unbekanntes Bildformat"},
      {"output in a missing directory",
       {"in.png", "nowhere/new.bmp"},
       1,
       "quorvant-picture: Fehler: kann \"nowhere/new.bmp\" nicht schreiben: nicht gefunden\n"},
      {"bad input keeps the old output",
       {"old.bmp", "old.bmp"},
       1,
       "quorvant-picture: Fehler: \"old.bmp\": unbekanntes Bildformat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    WriteFiles(directory, {{"in.png", good}});
    // Serves twice: as an existing output that must survive and as an input that is no picture.
    // The last case uses it as both at once.
    WriteFiles(directory, {{"old.bmp", "not a bitmap"}});
    const PictureRun run = RunPicture(directory, c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ("", run.out);
    // Only the start is compared, so a case may leave out the rest of a message. Output shorter
    // than the expected start fails as well.
    EXPECT_EQ(c.err_start, run.err.substr(0, c.err_start.size())) << run.err;
    EXPECT_EQ('\n', run.err.empty() ? '\0' : run.err.back());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(directory)) {
      left.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"in.png", "old.bmp"}), left);
    EXPECT_EQ("not a bitmap", ReadBytes(directory / "old.bmp"));
    if (!testing::Test::HasFailure()) fs::remove_all(directory.parent_path());
  }
}

TEST(CommandLine, HelpVersionAndReport) {
  const fs::path directory = MakeRunDirectory();
  const PictureRun help = RunPicture(directory, {"--help"});
  EXPECT_EQ(0, help.status);
  // 56 is the length of this first line with its line break; it has to change along with the text.
  EXPECT_EQ("Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp\n", help.out.substr(0, 56));
  EXPECT_NE(std::string::npos, help.out.find("--no-dither"));
  const PictureRun version = RunPicture(directory, {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("quorvant-picture 1.0.0\n", version.out);

  // A second run replaces the first output, an empty file here (one the program could have
  // written); the report names what was written.
  WriteFiles(directory, {{"in.png", EncodeRgbPng(48, 32, MakeGradient(48, 32))}});
  WriteFiles(directory, {{"out.bmp", ""}});
  const PictureRun run =
      RunPicture(directory, {"--max-width", "24", "--ink", "white", "in.png", "out.bmp"});
  EXPECT_EQ(0, run.status) << run.err;
  // The ink takes entry 0 of the 256, which leaves 255 colours for the picture. The size is the
  // one after scaling: 48 to 24 is a half, so 32 becomes 16.
  EXPECT_EQ(
      "out.bmp: 24 × 16 Pixel (verkleinert von 48 × 32), 255 Farben (reduziert, gerastert), "
      "Textfarbe #FFFFFF\n",
      run.out);
  EXPECT_EQ(24, DecodeClassic(ReadBytes(directory / "out.bmp")).width);
  // Just in.png and out.bmp: the help and version runs in the same directory wrote nothing, and
  // replacing the output left no temporary file.
  EXPECT_EQ(2, std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

}  // namespace
