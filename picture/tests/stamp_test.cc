// The point of the program: quorvant stamps a prepared picture exactly as it stamps the same
// picture drawn by hand in its classic layout, whatever the prepared picture came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "encoders.h"
#include "support/tool_run.h"

namespace {

// One encoding of the sample: `input` holds the encoded file's bytes, `name` labels its failures.
struct StampCase {
  const char* name;
  std::string input;
};

// The hand-made picture is stamped first, and its report and colours become the reference. Each
// encoded input then goes through the converter and the same stamping, so a difference in either
// comes from the conversion.
TEST(Stamp, PlacesTextsWhereTheClassicPictureHasThem) {
  const Sample sample = MakeSample(41, 14, 8);
  // The same picture by hand: entry 0 black, the sample's colours from entry 1 on.
  std::vector<Colour> palette = {{0, 0, 0}};
  palette.insert(palette.end(), sample.palette.begin(), sample.palette.end());
  palette.resize(256, {0x11, 0x22, 0x33});
  std::string pixels;
  // BMP rows run from the bottom up, padded to a multiple of four bytes: 41 pixels take 44. Every
  // index goes up by one because black was put in front, so sample index 0 becomes byte 1.
  for (int32_t y = sample.height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < 44; ++x) {
      pixels += static_cast<char>(x < 41 ? sample.indices[static_cast<size_t>(y * 41 + x)] + 1 : 0);
    }
  }
  const std::string classic = AssembleBmp(41, 14, 8, 0, palette, pixels);
  // File header 14, info header 40 and 256 palette entries of 4 bytes make 1078; the 14 rows of 44
  // add 616, 1694 in all.
  ASSERT_EQ(1078u + 44 * 14, classic.size());

  // Texts with ink of several bytes on a key byte of 9, and key bytes inside the letters.
  const Files texts = {
      {"oben.bmp",
       MakeBitmapRows(15, {"\x09\x01\x01\x09\x09\xFF\x09\x09\x07\x07\x07\x09\x09\x01\x09",
                           "\x09\x01\x09\x01\x09\xFF\x09\x09\x07\x09\x07\x09\x01\x09\x01",
                           "\x09\x01\x01\x09\x09\xFF\xFF\x09\x07\x07\x07\x09\x01\x01\x01",
                           "\x09\x01\x09\x09\x09\xFF\x09\x09\x07\x09\x09\x09\x01\x09\x01"})},
      {"unten.bmp", MakeBitmapRows(11, {"\x09\x02\x02\x02\x09\x09\x03\x09\x03\x09\x09",
                                        "\x09\x02\x09\x02\x09\x09\x03\x03\x03\x09\x09",
                                        "\x09\x02\x02\x02\x09\x09\x03\x09\x03\x09\x09"})},
  };
  // A fresh directory for each call keeps one run's quorvant.bmp from being read as another's
  // result.
  auto stamp = [&](const std::string& picture) {
    const fs::path directory = MakeScratchDirectory();
    Files files = texts;
    files["bild.bmp"] = picture;
    WriteFiles(directory, files);
    const ToolResult result = RunTool(directory, {"bild.bmp", "oben.bmp", "unten.bmp"});
    EXPECT_EQ(0, result.status);
    const std::string stamped = ReadBytes(directory / "quorvant.bmp");
    fs::remove_all(directory);
    return std::make_pair(result.out, stamped);
  };
  const auto [classic_report, classic_stamped] = stamp(classic);
  ASSERT_NE(std::string::npos, classic_report.find("Positionierung unten bei x:"))
      << classic_report;
  // Compared as colours, not bytes, so a converted picture may number its palette differently.
  const std::vector<Colour> want = DecodeClassic(classic_stamped).Colours();
  ASSERT_NE(sample.Colours(), want) << "the texts changed nothing";

  const StampCase cases[] = {
      {"bmp_short_palette", EncodeBmp(sample, {.bits = 8, .palette_entries = 8})},
      {"bmp_v5_top_down",
       EncodeBmp(sample, {.bits = 8, .header_size = 124, .top_down = true, .palette_entries = 8})},
      {"bmp_rle8", EncodeBmp(sample, {.bits = 8, .palette_entries = 8, .run_length = true})},
      {"bmp_24_bit", EncodeTrueColourBmp(41, 14, sample.Colours(), {.bits = 24})},
      {"png_palette", EncodePalettePng(sample)},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    // The temporary stream is closed at the end of this statement, so the converter finds the file
    // complete.
    std::ofstream(directory / "in", std::ios::binary) << c.input;
    const PictureRun run = RunPicture(directory, {"in", "bild.bmp"});
    ASSERT_EQ(0, run.status) << run.err;
    const auto [report, stamped] = stamp(ReadBytes(directory / "bild.bmp"));
    EXPECT_EQ(classic_report, report);
    EXPECT_EQ(want, DecodeClassic(stamped).Colours());
    // After a failure the files stay for inspection, those of later cases too, since HasFailure
    // covers the whole test.
    if (!HasFailure()) fs::remove_all(directory.parent_path());
  }
}

}  // namespace
