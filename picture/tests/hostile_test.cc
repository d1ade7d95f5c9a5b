// Damaged and hostile inputs: each gives a clear error on standard error, status 1 and no file,
// and never a crash (the tests run under AddressSanitizer and UndefinedBehaviorSanitizer).
// Files of a few bytes that claim gigabytes, and files whose work would grow with the input
// rather than the output, end within seconds and a bounded peak of memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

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
  const std::string six(6, '\x7F');
  const std::pair<const char*, std::pair<std::string, const char*>> ppms[] = {
      {"ppm_largest_value_65535", {"P6\n1 1\n65535\n" + six, "PPM: Höchstwert 65535 wird nicht"}},
      {"ppm_largest_value_15",
       {"P6\n2 1\n15\n" + six, "PPM: Höchstwert 15 wird nicht unterstützt"}},
      {"ppm_short_data", {"P6\n2 2\n255\n" + six + six.substr(1), "PPM: die Datei endet zu früh"}},
      {"ppm_header_without_end", {"P6\n2 2\n255", "PPM: der Kopf ist unvollständig"}},
      {"ppm_header_cut", {"P6\n2 ", "PPM: der Kopf ist unvollständig"}},
      {"ppm_number_too_long", {"P6\n99999999999999999999 1\n255\n", "PPM: der Kopf"}},
      {"ppm_sign", {"P6\n-2 1\n255\n" + six, "PPM: der Kopf"}},
      {"ppm_2_32_pixels", {"P6\n65536 65536\n255\n" + six, "PPM: Bild zu groß: 65536 × 65536"}},
      {"ppm_width_0", {"P6\n0 5\n255\n", "PPM: ungültige Bildgröße 0 × 5"}},
      {"ppm_in_text", {"P3\n1 1\n255\n1 2 3\n", "unbekanntes Bildformat"}},
  };
  for (const auto& [name, ppm] : ppms) cases.push_back({name, ppm.first, ppm.second});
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

void PutBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out += static_cast<char>(value >> shift);
}

// A 1 × 1 grey PNG with a chunk of `type` that claims `claim` bytes in front of its image data,
// of which the file holds three.
std::string PngClaimingChunk(const std::string& type, uint32_t claim) {
  std::string header = "IHDR";
  PutBigEndian(header, 1, 4);
  PutBigEndian(header, 1, 4);
  header += std::string("\x08\x00\x00\x00\x00", 5);
  std::string claiming;
  PutBigEndian(claiming, claim, 4);
  claiming += type + std::string("k\0v", 3);
  return "\x89PNG\r\n\x1a\n" + PngChunk(header) + claiming +
         PngChunk(std::string("IDAT\x78\x9c\x63\x68\x00\x00\x00\x82\x00\x81", 14)) +
         PngChunk("IEND");
}

// A 3 × 3 grey PNG, mid grey, with an honest iTXt chunk of `text_bytes` in front of its
// image data.
std::string PngWithLongText(size_t text_bytes) {
  std::string header = "IHDR";
  PutBigEndian(header, 3, 4);
  PutBigEndian(header, 3, 4);
  header += std::string("\x08\x00\x00\x00\x00", 5);
  const std::string rows = std::string("\0\x80\x80\x80", 4) + std::string("\0\x80\x80\x80", 4) +
                           std::string("\0\x80\x80\x80", 4);
  std::string packed(compressBound(rows.size()), '\0');
  uLongf size = packed.size();
  EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                           reinterpret_cast<const Bytef*>(rows.data()), rows.size()));
  packed.resize(size);
  return "\x89PNG\r\n\x1a\n" + PngChunk(header) +
         PngChunk(std::string("iTXtTitel\0\0\0\0\0", 11) + std::string(text_bytes, 'x')) +
         PngChunk("IDAT" + packed) + PngChunk("IEND");
}

// A one-bit grey PNG of `side` × `side`: the top half white on the left and black on the right,
// the bottom half a checkerboard of single pixels. Deflate packs it into a few hundred KB.
std::string OneBitPng(uint32_t side) {
  std::string header = "IHDR";
  PutBigEndian(header, side, 4);
  PutBigEndian(header, side, 4);
  header += std::string("\x01\x00\x00\x00\x00", 5);
  const size_t row_bytes = (side + 7) / 8;
  std::string top(1 + row_bytes, '\0');
  std::fill_n(top.begin() + 1, side / 16, '\xFF');
  const std::string even = '\0' + std::string(row_bytes, '\xAA');
  const std::string odd = '\0' + std::string(row_bytes, '\x55');
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit(&stream, 9));
  std::string data = "IDAT";
  std::vector<unsigned char> out(1 << 16);
  auto pump = [&](const std::string& row, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    stream.avail_in = static_cast<uInt>(row.size());
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      data.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  for (uint32_t y = 0; y < side; ++y) {
    pump(y < side / 2 ? top : y % 2 == 0 ? even : odd, Z_NO_FLUSH);
  }
  pump("", Z_FINISH);
  deflateEnd(&stream);
  return "\x89PNG\r\n\x1a\n" + PngChunk(header) + PngChunk(data) + PngChunk("IEND");
}

std::string JpegSegment(uint8_t marker, const std::string& data) {
  std::string segment = {'\xFF', static_cast<char>(marker)};
  PutBigEndian(segment, data.size() + 2, 2);
  return segment + data;
}

// The start of a grey JPEG of `side` × `side` made by hand: frame `frame_marker` (0xC0
// baseline, 0xC2 progressive), quantisation all ones, and Huffman tables in which the code "0"
// is the only code: DC difference 0, and for AC `ac_symbol` (0x00 the end of a block, 0xE0 a
// run of 2^14 blocks and more).
std::string GreyJpegStart(uint8_t frame_marker, uint32_t side, uint8_t ac_symbol) {
  std::string frame = "\x08";
  PutBigEndian(frame, side, 2);
  PutBigEndian(frame, side, 2);
  frame += std::string("\x01\x01\x11\x00", 4);
  const std::string one_code = '\x01' + std::string(15, '\0');
  return "\xFF\xD8" + JpegSegment(0xDB, '\0' + std::string(64, '\x01')) +
         JpegSegment(frame_marker, frame) + JpegSegment(0xC4, '\x00' + one_code + '\x00') +
         JpegSegment(0xC4, '\x10' + one_code + static_cast<char>(ac_symbol));
}

std::string JpegScan(uint8_t first, uint8_t last) {
  return JpegSegment(0xDA, std::string{'\x01', '\x01', '\x00', static_cast<char>(first),
                                       static_cast<char>(last), '\x00'});
}

size_t BlocksOf(uint32_t side) { return size_t{(side + 7) / 8} * ((side + 7) / 8); }

// A picture of one flat grey, stored progressively as its DC coefficients only: one bit a block.
std::string DcOnlyProgressiveJpeg(uint32_t side) {
  return GreyJpegStart(0xC2, side, 0x00) + JpegScan(0, 0) +
         std::string((BlocksOf(side) + 7) / 8, '\0') + "\xFF\xD9";
}

// The same flat grey as a baseline file: two bits a block, DC and end of block.
std::string FlatBaselineJpeg(uint32_t side) {
  return GreyJpegStart(0xC0, side, 0x00) + JpegScan(0, 63) +
         std::string((2 * BlocksOf(side) + 7) / 8, '\0') + "\xFF\xD9";
}

// A progressive file whose DC scan is followed by `scans` scans of all AC coefficients, each
// allowed and each a few runs of empty blocks over the whole picture.
std::string ManyScanJpeg(uint32_t side, int scans) {
  std::string bytes = GreyJpegStart(0xC2, side, 0xE0) + JpegScan(0, 0) +
                      std::string((BlocksOf(side) + 7) / 8, '\0');
  const size_t runs = (BlocksOf(side) + 16383) / 16384;  // a code bit and 14 bits of length
  const std::string scan = JpegScan(1, 63) + std::string((runs * 15 + 7) / 8, '\0');
  for (int i = 0; i < scans; ++i) bytes += scan;
  return bytes + "\xFF\xD9";
}

// What a hostile file may cost: the run ends by the deadline with `err` exactly (and `out`
// starting with `out_start`), and the largest resident size stays below `peak_mib`, all under
// an address-space limit of 1 GiB. A run that succeeds writes out.bmp, which `check` judges.
struct BoundedCase {
  std::string name;
  std::string file;
  std::function<std::string()> make;
  int status = 1;
  std::string err;
  std::string out_start;
  int64_t peak_mib = 64;
  std::function<void(const Classic&)> check;
};

void PrintTo(const BoundedCase& c, std::ostream* out) { *out << c.name; }

BoundedCase Refusal(std::string name, std::string file, std::function<std::string()> make,
                    const std::string& reason, int64_t peak_mib = 64) {
  BoundedCase c;
  c.name = std::move(name);
  c.err = "quorvant-picture: Fehler: \"" + file + "\": " + reason + "\n";
  c.file = std::move(file);
  c.make = std::move(make);
  c.peak_mib = peak_mib;
  return c;
}

BoundedCase Success(std::string name, std::string file, std::function<std::string()> make,
                    std::string out_start, int64_t peak_mib,
                    std::function<void(const Classic&)> check) {
  BoundedCase c;
  c.name = std::move(name);
  c.file = std::move(file);
  c.make = std::move(make);
  c.status = 0;
  c.out_start = std::move(out_start);
  c.peak_mib = peak_mib;
  c.check = std::move(check);
  return c;
}

std::vector<BoundedCase> MakeBoundedCases() {
  std::vector<BoundedCase> cases;
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "IDAT"}) {
    // 2^31 - 1, the most a chunk may claim, and 768 MiB, which fits the limit when taken.
    for (uint32_t claim : {0x7FFFFFFFu, 0x30000000u}) {
      cases.push_back(Refusal(
          std::string("png_") + type + "_claiming_" + std::to_string(claim),
          std::string(type) + ".png", [type, claim] { return PngClaimingChunk(type, claim); },
          "PNG: der Block " + std::string(type) + " bei Byte 33 gibt " + std::to_string(claim) +
              " Byte an, die Datei hat dahinter nur noch 37 Byte"));
    }
  }
  // An honest chunk is skipped unread: the peak is the file, which is read whole, and little
  // beside it.
  cases.push_back(Success(
      "png_iTXt_of_100_MiB", "text.png", [] { return PngWithLongText(size_t{100} << 20); },
      "out.bmp: 3 × 3 Pixel, 1 Farbe", 140,
      [](const Classic& picture) {
        ASSERT_EQ(3, picture.width);
        for (const Colour& colour : picture.Colours()) {
          EXPECT_EQ((Colour{128, 128, 128}), colour);
        }
      }));
  cases.push_back(Refusal(
      "jpeg_progressive_dc_only_46340", "dc.jpg", [] { return DcOnlyProgressiveJpeg(46340); },
      "JPEG: ein progressives JPEG von 46340 × 46340 Pixel hält beim Lesen das "
      "ganze Bild und bräuchte dafür mehr als die 512 MiB Arbeitsspeicher, die "
      "quorvant-picture einem solchen Bild gibt"));
  // 16000 × 16000 needs 488 MiB of coefficients, just within the bound, and every scan passes
  // over all of them.
  cases.push_back(Refusal(
      "jpeg_3000_scans_16000", "scans.jpg", [] { return ManyScanJpeg(16000, 3000); },
      "JPEG: mehr als 100 Scans", 560));
  cases.push_back(Refusal(
      "jpeg_3000_scans_2048", "scans.jpg", [] { return ManyScanJpeg(2048, 3000); },
      "JPEG: mehr als 100 Scans"));
  cases.push_back(Success(
      "png_one_bit_46340", "bits.png", [] { return OneBitPng(46340); },
      "out.bmp: 600 × 600 Pixel (verkleinert von 46340 × 46340), ", 64,
      [](const Classic& picture) {
        ASSERT_EQ(600, picture.width);
        ASSERT_EQ(600, picture.height);
        const std::vector<Colour> colours = picture.Colours();
        const auto at = [&](int x, int y) { return colours[static_cast<size_t>(y * 600 + x)]; };
        for (int y : {10, 150, 290}) {
          for (int x : {10, 150, 290}) EXPECT_EQ((Colour{255, 255, 255}), at(x, y));
          for (int x : {310, 450, 590}) EXPECT_EQ((Colour{0, 0, 0}), at(x, y));
        }
        for (int y : {310, 450, 590}) {
          for (int x : {10, 300, 590}) EXPECT_NEAR(128, at(x, y).red, 4);
        }
      }));
  return cases;
}

// What stays allowed beside them, under the same bounds.
std::vector<BoundedCase> MakeAllowedCases() {
  std::vector<BoundedCase> cases;
  const auto grey = [](int level) {
    return [level](const Classic& picture) {
      ASSERT_EQ(600, picture.width);
      ASSERT_EQ(600, picture.height);
      for (const Colour& colour : picture.Colours()) {
        ASSERT_NEAR(level, colour.red, 2);
        ASSERT_EQ(colour.red, colour.green);
        ASSERT_EQ(colour.red, colour.blue);
      }
    };
  };
  // Within the bound, a progressive file is read: the same kind at 8192 × 8192 needs 128 MiB.
  cases.push_back(Success(
      "jpeg_progressive_dc_only_8192", "dc.jpg", [] { return DcOnlyProgressiveJpeg(8192); },
      "out.bmp: 600 × 600 Pixel (verkleinert von 8192 × 8192), 1 Farbe", 200, grey(128)));
  // A baseline file is read row by row, at any size.
  cases.push_back(Success(
      "jpeg_baseline_46340", "flat.jpg", [] { return FlatBaselineJpeg(46340); },
      "out.bmp: 600 × 600 Pixel (verkleinert von 46340 × 46340), 1 Farbe", 64, grey(128)));
  return cases;
}

class QuorvantPictureBounded : public testing::TestWithParam<BoundedCase> {};

TEST_P(QuorvantPictureBounded, EndsWithinSecondsAndABoundedPeak) {
#if !defined(UNSANITIZED_PICTURE_TOOL_PATH) || !defined(PEAK_TOOL_PATH)
  GTEST_SKIP() << "needs the build without sanitizers, made where quorvant-text is built";
#else
  const BoundedCase& c = GetParam();
  const fs::path directory = MakeRunDirectory();
  std::ofstream(directory / c.file, std::ios::binary) << c.make();
  RunPlan plan = MakeRunPlan(UNSANITIZED_PICTURE_TOOL_PATH, directory,
                             {"--max-width", "600", c.file, "out.bmp"});
  plan.base_environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  const fs::path peak = directory.parent_path() / "peak";
  plan.wrapper = {PEAK_TOOL_PATH, peak.string(), "prlimit",
                  "--as=" + std::to_string(int64_t{1} << 30), "--"};
  plan.deadline_seconds = 10;
  const PictureRun run = RunOne(plan);
  int64_t peak_kib = INT64_MAX;
  std::ifstream(peak) >> peak_kib;
  EXPECT_FALSE(run.timed_out) << run.seconds << " s";
  EXPECT_EQ(c.status, run.status) << run.err;
  EXPECT_EQ(c.err, run.err);
  EXPECT_EQ(c.out_start, run.out.substr(0, c.out_start.size())) << run.out;
  EXPECT_LT(peak_kib, c.peak_mib << 10) << "KiB at the peak";
  if (c.status == 0) {
    std::ifstream in(directory / "out.bmp", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    c.check(DecodeClassic(bytes));
  } else {
    EXPECT_FALSE(fs::exists(directory / "out.bmp"));
  }
  if (!HasFailure()) fs::remove_all(directory.parent_path());
#endif
}

INSTANTIATE_TEST_SUITE_P(Inputs, QuorvantPictureBounded, testing::ValuesIn(MakeBoundedCases()),
                         [](const auto& row) { return row.param.name; });
INSTANTIATE_TEST_SUITE_P(WithinBounds, QuorvantPictureBounded,
                         testing::ValuesIn(MakeAllowedCases()),
                         [](const auto& row) { return row.param.name; });

// Text, suggested palettes and calibrations are skipped unread, and a fault libpng counts as
// benign (here a colour profile that does not inflate) still gives the picture: the output is
// byte for byte that of the same picture without them.
TEST(QuorvantPictureChunks, SkipsUnusedChunksAndToleratesBenignFaults) {
  const std::string plain = EncodePalettePng(MakeSample(13, 6, 8));
  using namespace std::string_literals;
  const std::string extra =
      PngChunk("tEXtTitle\0Hallo"s) +
      PngChunk("zTXtComment\0\0\x78\x9c\xcb\x48\xcc\xc9\xc9\x07\x00\x06\x1c\x02\x11"s) +
      PngChunk("iTXtTitle\0\0\0de\0Titel\0Hallo"s) +
      PngChunk("sPLTnah\0\x08\x01\x02\x03\xff\x00\x01"s) + PngChunk("sCAL\x01"s + "1.5\0"s + "2") +
      PngChunk("iCCPfalsch\0\0kein zlib"s);
  const std::string with = plain.substr(0, 33) + extra + plain.substr(33);
  const fs::path directory = MakeRunDirectory();
  std::ofstream(directory / "plain.png", std::ios::binary) << plain;
  std::ofstream(directory / "with.png", std::ios::binary) << with;
  const PictureRun plain_run = RunPicture(directory, {"plain.png", "plain.bmp"});
  const PictureRun with_run = RunPicture(directory, {"with.png", "with.bmp"});
  ASSERT_EQ(0, plain_run.status) << plain_run.err;
  EXPECT_EQ(0, with_run.status) << with_run.err;
  EXPECT_EQ("", with_run.err);
  const auto read = [&](const char* name) {
    std::ifstream in(directory / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read("plain.bmp"), read("with.bmp"));
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

}  // namespace
