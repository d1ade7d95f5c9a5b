// Files in another layout than the one the tool assumes: the run goes exactly as for any file,
// and only its end tells. A complete run over a picture or a text whose header proves another
// layout warns on standard error and ends with status 2; a run that stops or fails keeps its
// status and says nothing more; a header that proves nothing ends as it always did.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/scene.h"

namespace {

// The usual set: a 10 x 6 picture of index 200 and two 4 x 2 texts on background 5 with two
// ink pixels each, stamped at these positions.
const std::string Picture = MakeBitmap(10, 6, 200);
const std::string Letters = MakeBitmapRows(4, {"\x05\x05\x09\x05", "\x09\x05\x05\x05"});
const std::vector<int64_t> AllInk = {1096, 1106, 1120, 1130};

// `bytes` with the little-endian field of `width` bytes at 0-based `offset` set to `value`.
std::string WithField(std::string bytes, size_t offset, size_t width, uint32_t value) {
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

struct HeaderChange {
  size_t offset;
  size_t width;
  uint32_t value;
};

std::string Changed(std::string bytes, const std::vector<HeaderChange>& changes) {
  for (const HeaderChange& c : changes) bytes = WithField(bytes, c.offset, c.width, c.value);
  return bytes;
}

constexpr size_t Offset = 10;       // pixel data offset
constexpr size_t Information = 14;  // information header size
constexpr size_t Bits = 28;         // bits per pixel
constexpr size_t Compression = 30;

struct Layout {
  const char* name;
  std::vector<HeaderChange> changes;
  bool proves;
};

// Headers as other programs write them, each changing only the fields named, so that the run
// itself, reading width and height alone, goes exactly as for the classic file.
const std::vector<Layout> Layouts = {
    {"rle8", {{Compression, 4, 1}}, true},
    {"rle4", {{Bits, 2, 4}, {Compression, 4, 2}}, true},
    {"bits_1", {{Bits, 2, 1}}, true},
    {"bits_4", {{Bits, 2, 4}}, true},
    {"bits_16", {{Bits, 2, 16}}, true},
    {"bits_24", {{Bits, 2, 24}}, true},
    {"bits_32", {{Bits, 2, 32}}, true},
    {"palette_of_252_colours", {{Offset, 4, 1062}}, true},
    {"v4_header_with_its_palette_after_it", {{Information, 4, 108}, {Offset, 4, 1146}}, true},
    {"v5_header_24_bits", {{Information, 4, 124}, {Bits, 2, 24}, {Offset, 4, 138}}, true},
    {"v5_header_bit_fields", {{Information, 4, 124}, {Bits, 2, 32}, {Compression, 4, 3}}, true},
    {"v5_header_with_the_classic_fields", {{Information, 4, 124}}, false},
    {"zeroed_fields", {{Offset, 4, 0}, {Bits, 2, 0}}, false},
    {"unknown_information_size", {{Information, 4, 41}, {Bits, 2, 24}}, false},
    {"no_bm_signature", {{0, 2, 0x4D58}, {Bits, 2, 24}}, false},  // "XM"
};

const std::string Banner = BannerBytes;
const std::string PictureLine = SizeLine("Bild: ", "BILD.BMP", 6, 10);
const std::string TopLine = SizeLine("Oben: ", "OBEN.BMP", 2, 4);
const std::string TopPlaced = PlaceLines("oben", 3, 3, 8);
const std::string Copied = CopyLine(1150);
const std::string BottomLine = SizeLine("Unten: ", "UNTEN.BMP", 2, 4);
const std::string BottomPlaced = PlaceLines("unten", 3, 1, 8);

void ExpectRun(const Files& before, const std::vector<std::string>& args,
               const std::string& want_out, int want_status, const std::string& want_err,
               const Files& want_after, const ToolOptions& options = {}) {
  const fs::path directory = LayOut({before});
  const ToolResult result = RunTool(directory, args, options);
  EXPECT_EQ(want_out, MaskAddressLine(result.out));
  EXPECT_EQ(want_status, result.status);
  EXPECT_EQ(want_err, result.err);
  const Files after = ListFiles(directory);
  EXPECT_TRUE(want_after == after) << DescribeDifference(want_after, after);
  if (!testing::Test::HasFailure()) fs::remove_all(directory);
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class OtherLayout : public testing::TestWithParam<Layout> {};

// The same report and files as for the classic file, whichever of the three it is; after them
// the warning and status 2 where the header proves another layout, status 0 where it does not.
TEST_P(OtherLayout, CompleteRunWarnsForEachFileThatProvesIt) {
  const Layout& layout = GetParam();
  const std::string twelve =
      Banner + PictureLine + TopLine + TopPlaced + Copied + BottomLine + BottomPlaced;
  const std::vector<std::string> three = {"bild.bmp", "oben.bmp", "unten.bmp"};
  const std::string picture = Changed(Picture, layout.changes);
  const std::string letters = Changed(Letters, layout.changes);
  const int status = layout.proves ? 2 : 0;
  {
    SCOPED_TRACE("as the picture");
    const Files before = {{"bild.bmp", picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
    Files after = before;
    after["quorvant.bmp"] = WithZerosAt(picture, AllInk);
    ExpectRun(before, three, twelve, status, layout.proves ? LayoutWarning("BILD.BMP") : "", after);
  }
  {
    SCOPED_TRACE("as the top text");
    const Files before = {{"bild.bmp", Picture}, {"oben.bmp", letters}, {"unten.bmp", Letters}};
    Files after = before;
    after["quorvant.bmp"] = WithZerosAt(Picture, AllInk);
    ExpectRun(before, three, twelve, status, layout.proves ? LayoutWarning("OBEN.BMP") : "", after);
  }
  {
    SCOPED_TRACE("as the bottom text, and as all three");
    const Files before = {{"bild.bmp", picture}, {"oben.bmp", letters}, {"unten.bmp", letters}};
    Files after = before;
    after["quorvant.bmp"] = WithZerosAt(picture, AllInk);
    const std::string warnings =
        LayoutWarning("BILD.BMP") + LayoutWarning("OBEN.BMP") + LayoutWarning("UNTEN.BMP");
    ExpectRun(before, three, twelve, status, layout.proves ? warnings : "", after);
  }
}

// A run that stops keeps its status 1 and warns of nothing, whatever the headers prove.
TEST_P(OtherLayout, StopKeepsItsStatus) {
  const Layout& layout = GetParam();
  const std::string picture = Changed(Picture, layout.changes);
  const std::string letters = Changed(Letters, layout.changes);
  const std::string wide = MakeBitmap(9, 2, 5);
  const Files before = {{"bild.bmp", picture}, {"oben.bmp", letters}, {"unten.bmp", wide}};
  Files after = before;
  after["quorvant.bmp"] = WithZerosAt(picture, {1120, 1130});
  ExpectRun(before, {"bild.bmp", "oben.bmp", "unten.bmp"},
            Banner + PictureLine + TopLine + TopPlaced + Copied +
                SizeLine("Unten: ", "UNTEN.BMP", 2, 9) +
                "Der untere Text ist zu breit!\r\nSTOP!\r\n" + StopBytes("0003"),
            1, "", after);
}

INSTANTIATE_TEST_SUITE_P(Headers, OtherLayout, testing::ValuesIn(Layouts),
                         [](const testing::TestParamInfo<Layout>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Headers that cannot end normally keep the stop or failure they end with; a text that is the
// output itself is read from the copy of the picture, so its old header is not judged.
TEST(OtherLayout, EndingsOfTheirOwnAndTheOutputAsText) {
  const std::vector<std::string> three = {"bild.bmp", "oben.bmp", "unten.bmp"};
  {
    SCOPED_TRACE("a picture cut inside its header, whose offset proves another layout");
    const std::string cut = Changed(Picture, {{Offset, 4, 1062}}).substr(0, 22);
    const Files before = {{"bild.bmp", cut}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
    ExpectRun(before, three,
              Banner + SizeLine("Bild: ", "BILD.BMP", 0, 10) + TopLine +
                  "Der obere Text ist zu hoch!\r\nSTOP!\r\n" + StopBytes("0003"),
              1, "", before);
  }
  {
    SCOPED_TRACE("a 24-bit picture stored top-down");
    const std::string top_down = Changed(Picture, {{Bits, 2, 24}, {22, 4, 0xFFFFFFFA}});
    const Files before = {{"bild.bmp", top_down}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
    ExpectRun(before, three,
              Banner + SizeLine("Bild: ", "BILD.BMP", -6, 10) + TopLine +
                  "Der obere Text ist zu hoch!\r\nSTOP!\r\n" + StopBytes("0003"),
              1, "", before);
  }
  {
    // OS/2's 12-byte header stores 16-bit width and height, so the height the tool reads holds
    // the planes and the bit count: 1 + 8 * 65536.
    SCOPED_TRACE("an OS/2 picture");
    std::string os2 = Changed(Picture, {{Information, 4, 12}, {Offset, 4, 794}});
    os2 = Changed(os2, {{18, 2, 10}, {20, 2, 6}, {22, 2, 1}, {24, 2, 8}});
    const Files before = {{"bild.bmp", os2}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
    ExpectRun(
        before, three,
        Banner + SizeLine("Bild: ", "BILD.BMP", 524289, 393226) + TopLine + FailureReport(6, '3'),
        6, "", before);
  }
  {
    SCOPED_TRACE("the top text named as the output, over an old 24-bit output");
    const std::string old_output = Changed(Letters, {{Bits, 2, 24}});
    const Files before = {
        {"bild.bmp", Picture}, {"unten.bmp", Letters}, {"quorvant.bmp", old_output}};
    Files after = before;
    // The top text reads the copy of the picture: all background, no ink of its own.
    after["quorvant.bmp"] = WithZerosAt(Picture, {1096, 1106});
    ExpectRun(before, {"bild.bmp", "quorvant.bmp", "unten.bmp"},
              Banner + PictureLine + SizeLine("Oben: ", "QUORVANT.BMP", 2, 4) + TopPlaced + Copied +
                  BottomLine + BottomPlaced,
              0, "", after);
  }
}

// The warning names the file as the size line does, its bytes as typed, whatever the locale.
TEST(OtherLayout, WarningShowsTheNameAsTheReportDoes) {
  if (IsWindowsToolUnderTest()) GTEST_SKIP() << "Windows names are characters, not bytes";
  const std::string picture = Changed(Picture, {{Bits, 2, 24}});
  const Files before = {{"b\x84ume.bmp", picture}, {"oben.bmp", Letters}, {"unten.bmp", Letters}};
  Files after = before;
  after["quorvant.bmp"] = WithZerosAt(picture, AllInk);
  ToolOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};
  ExpectRun(before, {"b\x84ume.bmp", "oben.bmp", "unten.bmp"},
            Banner + SizeLine("Bild: ", "B\x84UME.BMP", 6, 10) + TopLine + TopPlaced + Copied +
                BottomLine + BottomPlaced,
            2, LayoutWarning("B\x84UME.BMP"), after, options);
}

}  // namespace
