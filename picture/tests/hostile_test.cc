// Damaged and hostile inputs: each gives a clear error on standard error, status 1 and no file,
// and never a crash (the tests run under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "encoders.h"

namespace fs = std::filesystem;

namespace {

struct HostileCase {
  std::string name;
  std::string input;
  std::string reason;  // a part of the message that says what is wrong
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::string Patch(std::string bytes, size_t at, uint64_t value, int size) {
  std::string field;
  PutLittleEndian(field, value, size);
  return bytes.replace(at, static_cast<size_t>(size), field);
}

// A PNG whose header chunk claims `width` × `height`, followed by a start of image data.
std::string PngClaiming(uint32_t width, uint32_t height) {
  std::string header = "IHDR";
  for (uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(value >> shift);
  }
  header += std::string("\x08\x02\x00\x00\x00", 5);
  return "\x89PNG\r\n\x1a\n" + PngChunk(header) + PngChunk("IDAT\x78\x9c") + PngChunk("IEND");
}

std::vector<HostileCase> MakeHostileCases() {
  const Sample sample = MakeSample(13, 6, 8);
  const std::string bmp = EncodeBmp(sample, {.bits = 8});  // 256 entries: pixels at 1078
  const std::string v5 = EncodeBmp(sample, {.bits = 8, .header_size = 124, .palette_entries = 8});
  const std::string png = EncodePalettePng(sample);
  const std::string jpeg = EncodeJpeg(48, 32, MakeGradient(48, 32), 90);
  const std::vector<Colour> two = {{1, 2, 3}, {4, 5, 6}};
  std::vector<HostileCase> cases;

  const char* const cut = "die Datei endet";
  const std::pair<size_t, const char*> bmp_cuts[] = {{0, "leer"},
                                                     {1, "unbekanntes Bildformat"},
                                                     {2, cut},
                                                     {6, cut},
                                                     {10, cut},
                                                     {14, cut},
                                                     {18, cut},
                                                     {22, cut},
                                                     {26, cut},
                                                     {28, cut},
                                                     {30, cut},
                                                     {34, cut},
                                                     {46, cut},
                                                     {53, cut},
                                                     {54, "hinter dem Dateiende"},
                                                     {566, "hinter dem Dateiende"},
                                                     {1077, "hinter dem Dateiende"},
                                                     {1078, "weniger Pixeldaten"},
                                                     {1078 + 16 * 5, "weniger Pixeldaten"},
                                                     {bmp.size() - 4, "weniger Pixeldaten"}};
  for (const auto& [length, reason] : bmp_cuts) {
    cases.push_back({"bmp_cut_at_" + std::to_string(length), bmp.substr(0, length), reason});
  }
  cases.push_back({"v5_cut_in_header", v5.substr(0, 14 + 100), cut});
  cases.push_back({"v5_cut_in_palette", v5.substr(0, 14 + 124 + 10), "hinter dem Dateiende"});
  for (size_t length : {size_t{8}, size_t{16}, size_t{33}, size_t{45}, png.size() / 2}) {
    cases.push_back({"png_cut_at_" + std::to_string(length), png.substr(0, length), "PNG: "});
  }
  cases.push_back({"png_without_end_chunk", png.substr(0, png.size() - 12), "IEND"});
  for (size_t length : {size_t{3}, size_t{20}, size_t{200}, jpeg.size() / 2, jpeg.size() - 2}) {
    cases.push_back({"jpeg_cut_at_" + std::to_string(length), jpeg.substr(0, length), "JPEG: "});
  }

  // Sizes at the edges of 32 bits, each in a file far too small for it.
  const std::pair<const char*, std::pair<uint32_t, uint32_t>> sizes[] = {
      {"width_2_31_minus_1", {0x7FFFFFFF, 1}},
      {"height_2_31_minus_1", {1, 0x7FFFFFFF}},
      {"both_2_16", {0x10000, 0x10000}},
      {"width_minus_1", {0xFFFFFFFF, 6}},
      {"width_2_31", {0x80000000, 6}},
      {"height_minus_2_31", {13, 0x80000000}},
      {"width_0", {0, 6}},
      {"height_0", {13, 0}},
  };
  for (const auto& [name, size] : sizes) {
    const std::string claimed = Patch(Patch(bmp, 18, size.first, 4), 22, size.second, 4);
    const bool empty = size.first == 0 || size.second == 0;
    const bool huge = size.first >= 0x10000 && size.first < 0x80000000;
    cases.push_back({std::string("bmp_") + name, claimed,
                     empty || size.first >= 0x80000000 ? "ungültige Bildgröße"
                     : huge || size.second == 0x7FFFFFFF || size.second == 0x80000000
                         ? "Bild zu groß"
                         : "weniger Pixeldaten"});
  }
  cases.push_back({"bmp_more_pixels_than_the_file", Patch(bmp, 22, 60, 4), "weniger Pixeldaten"});
  cases.push_back(
      {"bmp_offset_2_32_minus_1", Patch(bmp, 10, 0xFFFFFFFF, 4), "hinter dem Dateiende"});
  cases.push_back({"bmp_offset_inside_header", Patch(bmp, 10, 20, 4), "überschneiden den Kopf"});
  cases.push_back(
      {"bmp_header_size_2_32_minus_1", Patch(bmp, 14, 0xFFFFFFFF, 4), "Informationskopfs"});
  cases.push_back({"png_width_2_31_minus_1", PngClaiming(0x7FFFFFFF, 1), "PNG: "});
  cases.push_back({"png_both_2_16", PngClaiming(0x10000, 0x10000), "Bild zu groß"});

  // Palette indices past the palette.
  cases.push_back({"bmp_8_bit_index_past_short_palette",
                   AssembleBmp(4, 1, 8, 0, two, std::string("\x00\x01\x02\x00", 4)),
                   "Palettenindex 2 außerhalb der Palette (2 Einträge)"});
  cases.push_back({"bmp_4_bit_index_past_palette",
                   AssembleBmp(2, 1, 4, 0, two, std::string("\x1F\0\0\0", 4)),
                   "Palettenindex 15 außerhalb der Palette"});
  cases.push_back({"bmp_rle8_index_past_palette",
                   AssembleBmp(4, 1, 8, 1, two, std::string("\x04\x07\x00\x01", 4)),
                   "Palettenindex 7 außerhalb der Palette"});
  cases.push_back({"bmp_rle4_absolute_index_past_palette",
                   AssembleBmp(4, 1, 4, 2, two, std::string("\x00\x04\x01\x13\x00\x01", 6)),
                   "Palettenindex 3 außerhalb der Palette"});

  // Run-length data that leaves its row or the picture, or ends too soon.
  const std::pair<const char*, std::pair<uint32_t, std::string>> runs[] = {
      {"rle8_run_past_row", {1, std::string("\x05\x01\x00\x01", 4)}},
      {"rle8_absolute_past_row", {1, std::string("\x00\x05\x01\x01\x01\x01\x01\x00\x00\x01", 10)}},
      {"rle4_run_past_row", {2, std::string("\x05\x11\x00\x01", 4)}},
      {"rle8_run_after_last_row", {1, std::string("\x04\x01\x00\x00\x04\x01\x00\x00\x01\x01", 10)}},
      {"rle8_move_out_of_picture", {1, std::string("\x00\x02\x05\x00\x00\x01", 6)}},
      {"rle8_move_above_picture", {1, std::string("\x00\x02\x00\x03\x01\x01", 6)}},
      {"rle8_ends_in_a_run", {1, std::string("\x00\x04\x01", 3)}},
      {"rle8_ends_before_the_picture", {1, std::string("\x02\x01", 2)}},
  };
  for (const auto& [name, run] : runs) {
    const int bits = run.first == 1 ? 8 : 4;
    cases.push_back({std::string("bmp_") + name,
                     AssembleBmp(4, 2, bits, run.first, two, run.second),
                     run.second.size() <= 3 ? "enden" : ""});
  }

  // Headers the decoder does not take.
  cases.push_back({"bmp_2_bits", Patch(bmp, 28, 2, 2), "nicht unterstützt: 2 Bit"});
  cases.push_back({"bmp_jpeg_inside", Patch(bmp, 30, 4, 4), "Kompression 4"});
  cases.push_back({"bmp_two_planes", Patch(bmp, 26, 2, 2), "Farbebenen"});
  cases.push_back(
      {"bmp_rle8_top_down",
       Patch(EncodeBmp(sample, {.bits = 8, .run_length = true}), 22, static_cast<uint32_t>(-6), 4),
       "von oben nach unten"});
  const std::string masks =
      EncodeTrueColourBmp(13, 6, sample.Colours(), {.bits = 16, .bit_fields = true});
  cases.push_back({"bmp_mask_with_gaps", Patch(masks, 54, 0xF00F, 4), "Lücken"});
  cases.push_back({"bmp_empty_mask", Patch(masks, 58, 0, 4), "leer"});
  cases.push_back({"bmp_mask_past_16_bits", Patch(masks, 62, 0x1F0000, 4), "reicht über 16 Bit"});
  return cases;
}

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, GivesAClearErrorAndNoFile) {
  const HostileCase& c = GetParam();
  const fs::path directory = MakeRunDirectory();
  std::ofstream(directory / "in", std::ios::binary) << c.input;
  const PictureRun run = RunPicture(directory, {"in", "out.bmp"});
  EXPECT_EQ(1, run.status) << run.err;
  const std::string start = "quorvant-picture: Fehler: \"in\": ";
  EXPECT_EQ(start, run.err.substr(0, start.size()));
  EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
  EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
  EXPECT_EQ("", run.out);
  EXPECT_EQ(1, std::distance(fs::directory_iterator(directory), fs::directory_iterator()))
      << "only the input may be left";
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInput, testing::ValuesIn(MakeHostileCases()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
