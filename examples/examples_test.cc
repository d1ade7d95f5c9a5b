// The bundled example set: well-formed bitmaps that fit, the main job run on them, and the
// renderings in the documentation showing the picture before and after that run.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

const fs::path Examples = EXAMPLES_DIR;
const fs::path Docs = DOCS_DIR;

// PNG stores its numbers with the highest byte first, unlike the bitmap fields; at() throws where
// the data is too short.
uint32_t Big32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

// A bitmap as its stored rows (row 0 at the bottom) and its palette as red, green, blue bytes.
struct Decoded {
  // Pixels per row without the padding that the file adds to reach a multiple of four.
  int width = 0;
  int height = 0;
  std::vector<std::string> rows;
  std::string palette;
};

// Relies on the fixed classic offsets, palette at 54 and pixels at 1078, and doesn't check them;
// the layout test below does that for the bundled files.
Decoded DecodeClassicBitmap(const std::string& bytes) {
  Decoded d;
  d.width = static_cast<int>(LittleEndianAt(bytes, 18, 4));
  d.height = static_cast<int>(LittleEndianAt(bytes, 22, 4));
  // Rounds up to a multiple of four: 482 gives 484, 277 gives 280, and 640 stays 640.
  const size_t stride = (static_cast<size_t>(d.width) + 3) / 4 * 4;
  for (int r = 0; r < d.height; ++r) {
    d.rows.push_back(
        bytes.substr(1078 + static_cast<size_t>(r) * stride, static_cast<size_t>(d.width)));
  }
  for (size_t i = 0; i < 256; ++i) {
    // Counts 2, 1, 0 through each four-byte entry, so red comes first and the fourth byte is left
    // out; a PNG palette has the same order and can be compared directly.
    for (size_t c = 3; c-- > 0;) d.palette += bytes.at(54 + 4 * i + c);  // stored blue first
  }
  return d;
}

TEST(ExampleBitmaps, HaveTheClassicLayoutWithEveryHeaderFieldRight) {
  struct Case {
    const char* name;
    uint32_t width, height;
  };
  const Case cases[] = {{"bild.bmp", 640, 400}, {"oben.bmp", 482, 42}, {"unten.bmp", 277, 47}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = ReadBytes(Examples / c.name);
    const uint32_t stride = (c.width + 3) / 4 * 4;
    // An assertion that ends the test, because the loops below index the bytes without bounds
    // checks. For bild.bmp the size is 1078 + 640 x 400 = 257078.
    ASSERT_EQ(1078 + stride * c.height, bytes.size());
    EXPECT_EQ("BM", bytes.substr(0, 2));
    EXPECT_EQ(bytes.size(), LittleEndianAt(bytes, 2, 4));
    EXPECT_EQ(0u, LittleEndianAt(bytes, 6, 4)) << "reserved";
    EXPECT_EQ(1078u, LittleEndianAt(bytes, 10, 4));
    EXPECT_EQ(40u, LittleEndianAt(bytes, 14, 4));
    EXPECT_EQ(c.width, LittleEndianAt(bytes, 18, 4));
    EXPECT_EQ(c.height, LittleEndianAt(bytes, 22, 4));  // positive: bottom-up
    EXPECT_EQ(1u, LittleEndianAt(bytes, 26, 2));
    EXPECT_EQ(8u, LittleEndianAt(bytes, 28, 2));
    EXPECT_EQ(0u, LittleEndianAt(bytes, 30, 4));
    EXPECT_EQ(stride * c.height, LittleEndianAt(bytes, 34, 4));
    EXPECT_GT(LittleEndianAt(bytes, 38, 4), 0u);
    EXPECT_GT(LittleEndianAt(bytes, 42, 4), 0u);
    EXPECT_EQ(256u, LittleEndianAt(bytes, 46, 4));
    EXPECT_EQ(0u, LittleEndianAt(bytes, 50, 4));
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ('\0', bytes[54 + 4 * i + 3]) << "palette " << i;
    for (uint32_t r = 0; r < c.height; ++r) {
      // The padding bytes must be zero: two per row in oben.bmp, three in unten.bmp and none in
      // bild.bmp.
      for (uint32_t p = c.width; p < stride; ++p) EXPECT_EQ('\0', bytes[1078 + r * stride + p]);
    }
  }
}

TEST(ExampleBitmaps, PictureIsColourfulAndLeavesIndexZeroToTheLettering) {
  const Decoded picture = DecodeClassicBitmap(ReadBytes(Examples / "bild.bmp"));
  EXPECT_EQ(std::string(3, '\0'), picture.palette.substr(0, 3)) << "entry 0 is black";
  std::set<char> used;
  for (const std::string& row : picture.rows) used.insert(row.begin(), row.end());
  // With index 0 unused in the picture, a 0 found after the run can only come from stamping.
  EXPECT_EQ(0u, used.count('\0'));
  EXPECT_GT(used.size(), 200u);
}

TEST(ExampleBitmaps, TextsHaveUniformPaperAndOneInkAndFitThePicture) {
  const Decoded picture = DecodeClassicBitmap(ReadBytes(Examples / "bild.bmp"));
  for (const char* name : {"oben.bmp", "unten.bmp"}) {
    SCOPED_TRACE(name);
    const Decoded text = DecodeClassicBitmap(ReadBytes(Examples / name));
    // Two pixels less in each direction leave at least one free row or column on every side of the
    // centred text.
    EXPECT_LE(text.width, picture.width - 2);
    EXPECT_LE(text.height, picture.height - 2);
    // The first stored pixel, at the bottom left, is what decides paper against ink when the text
    // is stamped.
    const char paper = text.rows[0][0];
    std::set<char> used;
    for (int r = 0; r < text.height; ++r) {
      const std::string& row = text.rows[static_cast<size_t>(r)];
      used.insert(row.begin(), row.end());
      EXPECT_EQ(paper, row.front());
      EXPECT_EQ(paper, row.back());
      // The outermost rows hold paper alone, and the checks above ask the same of the first and
      // last column, so no ink touches the border.
      if (r == 0 || r == text.height - 1) {
        EXPECT_EQ(std::string(row.size(), paper), row);
      }
    }
    EXPECT_EQ(2u, used.size()) << "paper and one ink";
  }
}

// The picture's stored rows with every ink pixel of each text set to 0, walked plainly over the
// decoded rows: the top text's last row one row below the top edge, the bottom text's first row
// one row above the bottom edge, each centred with the halving rounded half to even.
std::vector<std::string> StampByHand(const Decoded& picture, const Decoded& top,
                                     const Decoded& bottom) {
  // Works on a copy, so the caller keeps the unstamped rows for comparison.
  std::vector<std::string> rows = picture.rows;
  const auto stamp = [&rows](const Decoded& text, int x, int y) {
    for (int r = 0; r < text.height; ++r) {
      for (int c = 0; c < text.width; ++c) {
        // Paper pixels are skipped, so the picture shows through between the letters.
        if (text.rows[size_t(r)][size_t(c)] != text.rows[0][0])
          rows[size_t(y + r)][size_t(x + c)] = 0;
      }
    }
  };
  // Covers stored rows 357 to 398 and leaves row 399, the top one, free.
  stamp(top, 79, 400 - 42 - 1);  // (640 - 482) / 2 = 79
  stamp(bottom, 182, 1);         // (640 - 277) / 2 = 181.5, to the even 182
  return rows;
}

TEST(ExampleRun, StampsBothTextsAndReportsTwelveLines) {
  const fs::path dir = MakeScratchDirectory();
  Files inputs;
  for (const char* name : {"bild.bmp", "oben.bmp", "unten.bmp"}) {
    inputs[name] = ReadBytes(Examples / name);
  }
  WriteFiles(dir, inputs);
  // The names are typed in lower case as the files are spelled, while the report below shows them
  // upper-cased.
  const ToolResult result = RunTool(dir, {"bild.bmp", "oben.bmp", "unten.bmp"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(BannerBytes +
                "Bild: \"BILD.BMP\", Hoehe: 400 , Breite: 640 \r\n"
                "Oben: \"OBEN.BMP\", Hoehe: 42 , Breite: 482 \r\n"
                "Positionierung oben bei x: 79 , y: 357 Pixel.\r\n"
                "Insgesamt 20244 Pixel.\r\n"  // 482 x 42
                "Groesse: 257078 Bytes.\r\n"  // 1078 + 640 x 400
                "Unten: \"UNTEN.BMP\", Hoehe: 47 , Breite: 277 \r\n"
                "Positionierung unten bei x: 182 , y: 1 Pixel.\r\n"
                "Insgesamt 13019 Pixel.\r\n",  // 277 x 47
            result.out);

  Files want = inputs;
  std::string stamped = inputs["bild.bmp"];
  const std::vector<std::string> rows =
      StampByHand(DecodeClassicBitmap(inputs["bild.bmp"]), DecodeClassicBitmap(inputs["oben.bmp"]),
                  DecodeClassicBitmap(inputs["unten.bmp"]));
  // A row can be replaced by its 640 pixels alone, since that width is already a multiple of four
  // and has no padding.
  for (size_t r = 0; r < rows.size(); ++r) stamped.replace(1078 + r * 640, 640, rows[r]);
  want["quorvant.bmp"] = stamped;
  // Compares the whole directory, so changed inputs and leftover files fail too. The comparison
  // sits inside EXPECT_TRUE to keep the file contents out of the message.
  EXPECT_TRUE(want == ListFiles(dir)) << "kept in " << dir;
  // After a failure the scratch directory stays for inspection.
  if (!HasFailure()) fs::remove_all(dir);
}

// A PNG's palette and its pixel rows top to bottom, inflated by zlib.
Decoded DecodePng(const std::string& png) {
  EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), png.substr(0, 8));
  Decoded d;
  std::string compressed;
  // Each chunk is a length, a type, the body and a checksum; only the body varies in size, hence
  // the step of 12 + length at the end.
  for (size_t at = 8; at < png.size();) {
    const uint32_t length = Big32(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string body = png.substr(at + 8, length);
    const std::string typed = type + body;
    // The checksum covers type and body but not the length, so both are joined first.
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())),
              Big32(png, at + 8 + length))
        << type;
    if (type == "IHDR") {
      d.width = static_cast<int>(Big32(body, 0));
      d.height = static_cast<int>(Big32(body, 4));
      // The length is given explicitly because the expected bytes contain zeros, at which a plain
      // C string would end.
      EXPECT_EQ(std::string("\x08\x03\x00\x00\x00", 5), body.substr(8)) << "8-bit palette";
    }
    if (type == "PLTE") d.palette = body;
    // The IDAT bodies form a single zlib stream however they are divided, so they are joined
    // before inflating.
    if (type == "IDAT") compressed += body;
    at += 12 + length;
  }
  // Each inflated row starts with a filter byte, so a 640-pixel row takes 641 bytes.
  const size_t line = static_cast<size_t>(d.width) + 1;
  std::string raw(line * static_cast<size_t>(d.height) + 1, '\0');  // one spare byte: no excess
  uLongf raw_size = raw.size();
  EXPECT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                             reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()));
  // For a 640 x 400 picture this expects 641 x 400 = 256400 bytes; a longer stream would run into
  // the spare byte or fail to fit.
  EXPECT_EQ(raw.size() - 1, raw_size);
  // Stops at the bytes really inflated, so a short stream gives missing rows and not rows of
  // zeros.
  for (size_t r = 0; r < static_cast<size_t>(d.height) && (r + 1) * line <= raw_size; ++r) {
    // Filter 0 means the bytes are the indices themselves; another filter would have to be undone
    // before the rows could be compared.
    EXPECT_EQ('\0', raw[r * line]) << "filter of row " << r;
    d.rows.push_back(raw.substr(r * line + 1, line - 1));
  }
  return d;
}

TEST(ExampleRenderings, ShowThePictureBeforeAndAfterStamping) {
  const Decoded picture = DecodeClassicBitmap(ReadBytes(Examples / "bild.bmp"));
  std::vector<std::string> after =
      StampByHand(picture, DecodeClassicBitmap(ReadBytes(Examples / "oben.bmp")),
                  DecodeClassicBitmap(ReadBytes(Examples / "unten.bmp")));
  std::vector<std::string> before = picture.rows;
  // PNG rows run top to bottom, stored bitmap rows bottom to top.
  std::reverse(before.begin(), before.end());
  // Reversed only after stamping, as StampByHand counts its rows from the bottom.
  std::reverse(after.begin(), after.end());
  const struct {
    const char* name;
    // Refers to the vectors above, without copying them, so both must already be in PNG order.
    const std::vector<std::string>& rows;
  } cases[] = {{"example-before.png", before}, {"example-after.png", after}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded png = DecodePng(ReadBytes(Docs / c.name));
    EXPECT_EQ(640, png.width);
    EXPECT_EQ(400, png.height);
    EXPECT_EQ(picture.palette, png.palette);
    EXPECT_TRUE(c.rows == png.rows);  // no dump of 256000 bytes
  }
}

// The generator renders with libpng now; what it draws must still be the committed rendering,
// pixel for pixel and entry for entry of the palette.
TEST(ExampleRenderings, GeneratorRendersTheCommittedPicture) {
  const fs::path dir = MakeScratchDirectory();
  const RunOutcome run = RunOne(
      MakeRunPlan(GENERATOR_PATH, dir, {"--png", (Examples / "bild.bmp").string(), "before.png"}));
  // Leaves the test here when the generator fails, before the clean-up, so the scratch directory
  // is kept.
  ASSERT_EQ(0, run.status) << run.err;
  const Decoded fresh = DecodePng(ReadBytes(dir / "before.png"));
  const Decoded committed = DecodePng(ReadBytes(Docs / "example-before.png"));
  EXPECT_EQ(committed.width, fresh.width);
  EXPECT_EQ(committed.height, fresh.height);
  EXPECT_EQ(committed.palette, fresh.palette);
  EXPECT_TRUE(committed.rows == fresh.rows);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
