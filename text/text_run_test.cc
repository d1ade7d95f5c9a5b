// quorvant-text run as a program in scratch directories: the bitmaps it writes, decoded here
// byte by byte, its errors, and the real stamping tool taking what --fit made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace {

using TextRun = RunOutcome;

// Runs quorvant-text in `directory` with the test's own environment (fontconfig wants its
// cache).
TextRun RunTextTool(const fs::path& directory, const std::vector<std::string>& args) {
  RunPlan plan = MakeRunPlan(TEXT_TOOL_PATH, directory, args);
  plan.base_environment.clear();
  for (const std::string& entry : InheritedEnvironment()) {
    if (!entry.starts_with("LC_ALL=")) plan.base_environment.push_back(entry);
  }
  plan.base_environment.push_back("LC_ALL=C.UTF-8");  // messages in UTF-8, as the texts are written
  plan.deadline_seconds = 120;  // a guard against a hang, never a measure of speed
  return RunOne(plan);
}

int32_t Signed32(const std::string& bytes, size_t at) {
  return static_cast<int32_t>(LittleEndianAt(bytes, at, 4));
}

// Every field of the classic 8-bit layout, as a reader that trusts nothing would take it.
struct DecodedBitmap {
  std::string signature;
  uint32_t file_size = 0, reserved_1 = 0, reserved_2 = 0, pixel_offset = 0, info_size = 0;
  int32_t width = 0, height = 0;
  uint32_t planes = 0, bits = 0, compression = 0, image_size = 0;
  int32_t x_resolution = 0, y_resolution = 0;
  uint32_t colours = 0, important = 0;
  std::string palette;            // 1024 bytes
  std::vector<std::string> rows;  // stored rows, bottom row first, `width` bytes each
  std::string padding;            // the bytes after each row up to its multiple of 4
  size_t length = 0;              // of the whole file
};

DecodedBitmap Decode(const std::string& bytes) {
  DecodedBitmap bitmap;
  bitmap.length = bytes.size();
  if (bytes.size() < 1078) return bitmap;
  bitmap.signature = bytes.substr(0, 2);
  bitmap.file_size = LittleEndianAt(bytes, 2, 4);
  bitmap.reserved_1 = LittleEndianAt(bytes, 6, 2);
  bitmap.reserved_2 = LittleEndianAt(bytes, 8, 2);
  bitmap.pixel_offset = LittleEndianAt(bytes, 10, 4);
  bitmap.info_size = LittleEndianAt(bytes, 14, 4);
  bitmap.width = Signed32(bytes, 18);
  bitmap.height = Signed32(bytes, 22);
  bitmap.planes = LittleEndianAt(bytes, 26, 2);
  bitmap.bits = LittleEndianAt(bytes, 28, 2);
  bitmap.compression = LittleEndianAt(bytes, 30, 4);
  bitmap.image_size = LittleEndianAt(bytes, 34, 4);
  bitmap.x_resolution = Signed32(bytes, 38);
  bitmap.y_resolution = Signed32(bytes, 42);
  bitmap.colours = LittleEndianAt(bytes, 46, 4);
  bitmap.important = LittleEndianAt(bytes, 50, 4);
  bitmap.palette = bytes.substr(54, 1024);
  if (bitmap.width <= 0 || bitmap.height <= 0) return bitmap;
  const size_t width = static_cast<size_t>(bitmap.width);
  const size_t stride = (width + 3) / 4 * 4;
  for (size_t row = 0; row < static_cast<size_t>(bitmap.height); ++row) {
    const size_t at = 1078 + row * stride;
    if (at + stride > bytes.size()) break;
    bitmap.rows.push_back(bytes.substr(at, width));
    bitmap.padding += bytes.substr(at + width, stride - width);
  }
  return bitmap;
}

DecodedBitmap DecodeFile(const fs::path& path) { return Decode(ReadBytes(path)); }

// Pixels that differ from the first pixel byte, the tool's rule for ink.
int64_t CountInk(const DecodedBitmap& bitmap) {
  int64_t ink = 0;
  for (const std::string& row : bitmap.rows) {
    for (char pixel : row) ink += pixel != bitmap.rows.front().front() ? 1 : 0;
  }
  return ink;
}

// Columns left and right of the ink that hold nothing but background.
std::pair<int32_t, int32_t> BlankColumns(const DecodedBitmap& bitmap) {
  int32_t left = bitmap.width;
  int32_t right = -1;
  for (const std::string& row : bitmap.rows) {
    for (int32_t column = 0; column < bitmap.width; ++column) {
      if (row[static_cast<size_t>(column)] == bitmap.rows.front().front()) continue;
      left = std::min(left, column);
      right = std::max(right, column);
    }
  }
  return {left, bitmap.width - 1 - right};
}

const char* const SerifFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

class QuorvantTextRun : public testing::Test {
 protected:
  void SetUp() override { dir_ = MakeScratchDirectory(); }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Makes one bitmap and expects success, silently.
  DecodedBitmap Make(std::vector<std::string> args) {
    args.push_back("made.bmp");
    const TextRun run = RunTextTool(dir_, args);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ("", run.out);
    return DecodeFile(dir_ / "made.bmp");
  }
  fs::path dir_;
};

TEST_F(QuorvantTextRun, WritesEveryHeaderFieldAndAPlainTwoColourRaster) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int32_t margin;
  };
  const Case cases[] = {
      {"defaults",
       {"Gr\xC3\xB6\xC3\x9F"
        "e"},
       2},
      {"bold pattern, wide margin, odd width likely",
       {"--font", "DejaVu Sans:bold", "--margin", "5", "--size", "17", "Fu\xC3\x9F"},
       5},
      {"font file", {"--font-file", SerifFile, "--size", "25", "Hallo Welt"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = [&] {
      Make(c.args);
      return ReadBytes(dir_ / "made.bmp");
    }();
    const DecodedBitmap got = Decode(bytes);
    EXPECT_EQ("BM", got.signature);
    EXPECT_EQ(bytes.size(), got.file_size);
    EXPECT_EQ(0u, got.reserved_1);
    EXPECT_EQ(0u, got.reserved_2);
    EXPECT_EQ(1078u, got.pixel_offset);
    EXPECT_EQ(40u, got.info_size);
    ASSERT_GT(got.width, 2 * c.margin);
    ASSERT_GT(got.height, 2 * c.margin);
    EXPECT_EQ(1u, got.planes);
    EXPECT_EQ(8u, got.bits);
    EXPECT_EQ(0u, got.compression);
    const size_t stride = (static_cast<size_t>(got.width) + 3) / 4 * 4;
    EXPECT_EQ(stride * static_cast<size_t>(got.height), got.image_size);
    EXPECT_EQ(1078 + got.image_size, bytes.size());
    EXPECT_EQ(2835, got.x_resolution);
    EXPECT_EQ(2835, got.y_resolution);
    EXPECT_EQ(256u, got.colours);
    EXPECT_EQ(0u, got.important);
    EXPECT_EQ(std::string(4, '\0'), got.palette.substr(0, 4));
    EXPECT_EQ(std::string("\xFF\xFF\xFF\x00", 4), got.palette.substr(255 * 4, 4));
    for (size_t i = 0; i < 256; ++i) {
      EXPECT_EQ('\0', got.palette[i * 4 + 3]) << "entry " << i;
    }
    EXPECT_EQ(std::string(got.padding.size(), '\0'), got.padding);

    ASSERT_EQ(static_cast<size_t>(got.height), got.rows.size());
    EXPECT_EQ('\xFF', got.rows.front().front()) << "first pixel byte is background";
    int64_t ink = 0;
    for (size_t r = 0; r < got.rows.size(); ++r) {
      for (size_t column = 0; column < got.rows[r].size(); ++column) {
        const char pixel = got.rows[r][column];
        ASSERT_TRUE(pixel == '\0' || pixel == '\xFF') << "row " << r << " column " << column;
        ink += pixel == '\0' ? 1 : 0;
        const bool in_margin = r < static_cast<size_t>(c.margin) ||
                               r >= got.rows.size() - static_cast<size_t>(c.margin) ||
                               column < static_cast<size_t>(c.margin) ||
                               column >= got.rows[r].size() - static_cast<size_t>(c.margin);
        if (in_margin) {
          ASSERT_EQ('\xFF', pixel) << "margin at row " << r << " column " << column;
        }
      }
    }
    EXPECT_GT(ink, 0);
    EXPECT_EQ(ink, CountInk(got));
    const auto [left, right] = BlankColumns(got);
    EXPECT_EQ(c.margin, left) << "ink starts right after the margin";
    EXPECT_EQ(c.margin, right);
  }
  const Files left = ListFiles(dir_);
  EXPECT_EQ(1u, left.size()) << "no temporary file stays behind";
  EXPECT_EQ(1u, left.count("made.bmp"));
}

// The highest stored row holding ink; rows count from the bottom, the baseline's side.
size_t HighestInkRow(const DecodedBitmap& bitmap) {
  size_t highest = 0;
  for (size_t r = 0; r < bitmap.rows.size(); ++r) {
    if (bitmap.rows[r].find('\0') != std::string::npos) highest = r;
  }
  return highest;
}

TEST_F(QuorvantTextRun, GermanLettersAreGlyphsOfTheirOwn) {
  // Text taken byte by byte would give two glyphs, a missing glyph a box or an error.
  struct Case {
    const char* letter;
    const char* base;
  };
  const Case umlauts[] = {
      {"\xC3\x84", "A"}, {"\xC3\x96", "O"}, {"\xC3\x9C", "U"},
      {"\xC3\xA4", "a"}, {"\xC3\xB6", "o"}, {"\xC3\xBC", "u"},
  };
  for (const Case& c : umlauts) {
    SCOPED_TRACE(c.letter);
    const DecodedBitmap letter = Make({"--size", "40", c.letter});
    const DecodedBitmap base = Make({"--size", "40", c.base});
    ASSERT_EQ(base.width, letter.width) << "the base letter's width, one glyph";
    ASSERT_EQ(base.height, letter.height);
    for (size_t r = 0; r < base.rows.size(); ++r) {
      for (size_t column = 0; column < base.rows[r].size(); ++column) {
        if (base.rows[r][column] == '\0') {
          ASSERT_EQ('\0', letter.rows[r][column]) << "base ink at row " << r << ", " << column;
        }
      }
    }
    EXPECT_GT(HighestInkRow(letter), HighestInkRow(base) + 2) << "two dots above the letter";
  }

  const DecodedBitmap sharp_s = Make({"--size", "40", "\xC3\x9F"});
  const DecodedBitmap b = Make({"--size", "40", "B"});
  const DecodedBitmap ss = Make({"--size", "40", "ss"});
  EXPECT_GT(CountInk(sharp_s), 0);
  EXPECT_NE(b.rows, sharp_s.rows);
  EXPECT_LT(sharp_s.width, ss.width) << "one glyph, not two";
  EXPECT_GT(HighestInkRow(sharp_s), HighestInkRow(ss)) << "an ascender, unlike s";
}

TEST_F(QuorvantTextRun, WidthIsExactAndTheTextCentred) {
  const DecodedBitmap natural = Make({"Mitte"});
  for (int32_t width : {natural.width, natural.width + 1, natural.width + 30, 301}) {
    SCOPED_TRACE(width);
    const DecodedBitmap got = Make({"--width", std::to_string(width), "Mitte"});
    EXPECT_EQ(width, got.width);
    EXPECT_EQ(natural.height, got.height);
    EXPECT_EQ(CountInk(natural), CountInk(got));
    const auto [left, right] = BlankColumns(got);
    EXPECT_LE(std::abs(left - right), 1) << left << " left, " << right << " right";
  }
}

TEST_F(QuorvantTextRun, HelpAndVersionGoToStandardOutput) {
  const TextRun help = RunTextTool(dir_, {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.err);
  EXPECT_EQ(0u, help.out.find("Aufruf: quorvant-text [OPTIONEN] TEXT AUSGABE.bmp\n"));
  for (const char* option : {"--font ", "--font-file ", "--size ", "--margin ", "--width ",
                             "--fit ", "--help", "--version", "255", "Zehntel"}) {
    EXPECT_NE(std::string::npos, help.out.find(option)) << option;
  }
  const TextRun version = RunTextTool(dir_, {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("quorvant-text " QUORVANT_VERSION "\n", version.out);
  EXPECT_TRUE(ListFiles(dir_).empty());
}

TEST_F(QuorvantTextRun, ProblemsAreReportedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int want_status;
    const char* want_in_error;
  };
  const std::string latin1 =
      "Gr\xF6\xDF"
      "e";
  const Case cases[] = {
      {"unknown option", {"--colour", "rot", "Text", "out.bmp"}, 2, "unbekannte Option --colour"},
      {"size out of range", {"--size", "0", "Text", "out.bmp"}, 2, "--size braucht"},
      {"output name missing", {"Text"}, 2, "genau TEXT und AUSGABE.bmp"},
      {"fit and width together",
       {"--fit", "bild.bmp", "--width", "80", "Text", "out.bmp"},
       2,
       "--width"},
      {"family that is not installed",
       {"--font", "Keine Solche Schrift", "Text", "out.bmp"},
       1,
       "keine Schrift passt zu \"Keine Solche Schrift\""},
      {"font file missing", {"--font-file", "fehlt.ttf", "Text", "out.bmp"}, 1, "fehlt.ttf"},
      {"a file that is no font", {"--font-file", "bild.bmp", "Text", "out.bmp"}, 1, "bild.bmp"},
      {"text not UTF-8", {latin1, "out.bmp"}, 1, "UTF-8"},
      {"a character the font lacks", {"a\xF4\x8F\xBF\xBD", "out.bmp"}, 1, "U+10FFFD"},
      {"two lines", {"a\nb", "out.bmp"}, 1, "Steuerzeichen"},
      {"width below the text's",
       {"--width", "10", "Text", "out.bmp"},
       1,
       "passt nicht in --width 10"},
      {"directory of the output missing", {"Text", "fehlt/out.bmp"}, 1, "fehlt/out.bmp"},
      {"output is a directory", {"Text", "ordner"}, 1, "ordner"},
      {"picture to fit missing", {"--fit", "fehlt.bmp", "Text", "out.bmp"}, 1, "fehlt.bmp"},
      {"picture to fit is no bitmap",
       {"--fit", "notiz.txt", "Text", "out.bmp"},
       1,
       "notiz.txt ist keine BMP-Datei"},
      {"picture too small for any size",
       {"--fit", "klein.bmp", "Text", "out.bmp"},
       1,
       "kleinsten Größe 6"},
      {"given size too big for the picture",
       {"--fit", "bild.bmp", "--size", "60", "Text", "out.bmp"},
       1,
       "in der Größe 60 nicht"},
  };
  const Files before = {{"out.bmp", "bisher"},
                        {"bild.bmp", MakeBitmap(100, 60, 3)},
                        {"klein.bmp", MakeBitmap(12, 12, 3)},
                        {"notiz.txt", "Einkaufen: Milch, Brot, Kaese, und sonst nichts mehr."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = MakeScratchDirectory();
    WriteFiles(dir, before);
    fs::create_directory(dir / "ordner");
    const TextRun run = RunTextTool(dir, c.args);
    EXPECT_EQ(c.want_status, run.status);
    EXPECT_EQ("", run.out);
    // A failure says so after the name; a usage mistake gives its message at once.
    const std::string lead = c.want_status == 1 ? "quorvant-text: Fehler: " : "quorvant-text: ";
    EXPECT_EQ(0u, run.err.find(lead)) << run.err;
    if (c.want_status == 2) {
      EXPECT_NE(0u, run.err.find("quorvant-text: Fehler: ")) << run.err;
    }
    EXPECT_NE(std::string::npos, run.err.find(c.want_in_error)) << run.err;
    EXPECT_EQ('\n', run.err.empty() ? '\0' : run.err.back());
    EXPECT_TRUE(before == ListFiles(dir)) << "files changed in " << dir;
    EXPECT_TRUE(fs::is_empty(dir / "ordner"));
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// The tool's horizontal placement: the difference halved, an exact half to the even neighbour.
int64_t ToolColumn(int64_t picture_width, int64_t text_width) {
  const int64_t d = picture_width - text_width;
  const int64_t half = d / 2;
  return d % 2 == 0 || half % 2 == 0 ? half : half + 1;
}

// What the tool must make of `picture`: every ink pixel of each text set to index 0, the top
// text's last stored row in the picture's second-to-last, the bottom text's first in its second.
std::string StampByHand(std::string picture, int32_t picture_width, int32_t picture_height,
                        const DecodedBitmap& top, const DecodedBitmap& bottom) {
  const size_t stride = (static_cast<size_t>(picture_width) + 3) / 4 * 4;
  const auto stamp = [&](const DecodedBitmap& text, int64_t y) {
    const int64_t x = ToolColumn(picture_width, text.width);
    for (size_t r = 0; r < text.rows.size(); ++r) {
      for (size_t c = 0; c < text.rows[r].size(); ++c) {
        if (text.rows[r][c] == text.rows.front().front()) continue;
        picture[1078 + (static_cast<size_t>(y) + r) * stride + static_cast<size_t>(x) + c] = 0;
      }
    }
  };
  stamp(top, picture_height - top.height - 1);
  stamp(bottom, 1);
  return picture;
}

TEST_F(QuorvantTextRun, FitTextsAreStampedByTheToolAtTopAndBottom) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    const char* top;
    const char* bottom;
    int32_t least_top_height;  // lettering about a tenth of the picture, not less
  };
  const Case cases[] = {
      {"ordinary picture", 640, 480,
       "Gr\xC3\xB6\xC3\x9F"
       "e",
       "\xC3\x9C"
       "bung macht den Meister",
       48},
      {"narrow picture shrinks the lettering", 90, 120,
       "Stra\xC3\x9F"
       "enbahn",
       "Fu\xC3\x9F", 0},
      {"low picture", 200, 30, "\xC3\x84rger", "\xC3\x96l", 0},
      {"picture wider than the tool's reach for a small text", 70000, 30, "Weit", "Breit", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = MakeScratchDirectory();
    const std::string picture = MakeBitmap(c.width, c.height, 7);
    WriteFiles(dir, {{"bild.bmp", picture}});
    for (const auto& [text, name] : {std::pair{c.top, "oben.bmp"}, {c.bottom, "unten.bmp"}}) {
      const TextRun run = RunTextTool(dir, {"--fit", "bild.bmp", text, name});
      ASSERT_EQ(0, run.status) << run.err;
    }
    const DecodedBitmap top = DecodeFile(dir / "oben.bmp");
    const DecodedBitmap bottom = DecodeFile(dir / "unten.bmp");
    EXPECT_GE(top.height, c.least_top_height);
    EXPECT_GT(CountInk(top), 0);
    EXPECT_GT(CountInk(bottom), 0);
    EXPECT_LT(bottom.height, c.height - top.height - 1) << "the two texts stay apart";

    const ToolResult tool = RunTool(dir, {"bild.bmp", "oben.bmp", "unten.bmp"});
    EXPECT_EQ(0, tool.status);
    EXPECT_NE(std::string::npos, tool.out.find("Positionierung oben bei x:")) << tool.out;
    EXPECT_NE(std::string::npos, tool.out.find("Positionierung unten bei x:")) << tool.out;
    EXPECT_EQ(std::string::npos, tool.out.find("STOP")) << tool.out;
    const std::string stamped = ReadBytes(dir / "quorvant.bmp");
    EXPECT_TRUE(StampByHand(picture, c.width, c.height, top, bottom) == stamped)
        << "the stamped picture differs, kept in " << dir;
    if (!HasFailure()) fs::remove_all(dir);
  }
}

// A portrait card: the long top line is sized down by its width, the short date would get the
// full tenth of the height. --match gives the date the top line's size, and the tool stamps both.
TEST_F(QuorvantTextRun, MatchGivesBothLinesOneSize) {
  const std::string picture = MakeBitmap(400, 600, 7);
  WriteFiles(dir_, {{"bild.bmp", picture}});
  const std::string top_text = "Fr\xC3\xB6hliche Weihnachten";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--fit", "bild.bmp", top_text, "oben.bmp"},
        {"--fit", "bild.bmp", "24.12.2026", "alleine.bmp"},
        {"--fit", "bild.bmp", "--match", "oben.bmp", "24.12.2026", "unten.bmp"},
        {"--match", "oben.bmp", "24.12.2026", "ohne-bild.bmp"}}) {
    const TextRun run = RunTextTool(dir_, args);
    ASSERT_EQ(0, run.status) << run.err;
  }
  const DecodedBitmap top = DecodeFile(dir_ / "oben.bmp");
  const DecodedBitmap alone = DecodeFile(dir_ / "alleine.bmp");
  const DecodedBitmap bottom = DecodeFile(dir_ / "unten.bmp");
  ASSERT_GT(alone.height, top.height) << "without --match the date is set larger";
  EXPECT_EQ(top.height, bottom.height);
  // Without a picture to fit, the same size: the very same bitmap.
  EXPECT_EQ(bottom.rows, DecodeFile(dir_ / "ohne-bild.bmp").rows);
  const ToolResult tool = RunTool(dir_, {"bild.bmp", "oben.bmp", "unten.bmp"});
  EXPECT_EQ(0, tool.status) << tool.out;
  EXPECT_EQ(std::string::npos, tool.out.find("STOP")) << tool.out;

  const TextRun both = RunTextTool(dir_, {"--size", "20", "--match", "oben.bmp", "x", "y.bmp"});
  EXPECT_EQ(2, both.status);
  EXPECT_NE(std::string::npos, both.err.find("--match")) << both.err;
}

// A picture of any size for --fit, which reads its header and takes its length: a sparse file.
void WriteSparsePicture(const fs::path& path, int32_t width, int32_t height) {
  const std::string header = MakeHeader(width, height);
  WriteFiles(path.parent_path(), {{path.filename().string(), header}});
  fs::resize_file(path, header.size() + uint64_t((width + 3) / 4 * 4) * uint64_t(height));
}

// `line` in a background bitmap of `width` x `height`, an odd remainder going right and below.
std::string CentreByHand(const DecodedBitmap& line, int32_t width, int32_t height) {
  const auto left = static_cast<size_t>((width - line.width) / 2);
  const auto below = static_cast<size_t>(height - line.height - (height - line.height) / 2);
  std::vector<std::string> rows(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), '\xFF'));
  for (size_t r = 0; r < line.rows.size(); ++r) {
    rows[below + r].replace(left, line.rows[r].size(), line.rows[r]);
  }
  return MakeBitmapRows(width, rows);
}

// 64-bit FNV-1a, so that a large expected file is held in the test as one number.
uint64_t Fingerprint(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (char byte : bytes) hash = (hash ^ static_cast<uint8_t>(byte)) * 0x100000001b3u;
  return hash;
}

// Large text bitmaps are drawn straight into their files, and come out as they always did.
TEST_F(QuorvantTextRun, LargeBitmapsComeOutAsTheLineAlone) {
  // Where --fit pads the bitmap for the tool's reach, it holds the line made without a picture
  // in the same size, centred.
  WriteSparsePicture(dir_ / "weit.bmp", 100000, 20000);
  const DecodedBitmap natural = Make({"--size", "30", "--font-file", SerifFile, "Breit"});
  Make({"--fit", "weit.bmp", "--size", "30", "--font-file", SerifFile, "Breit"});
  const std::string padded = ReadBytes(dir_ / "made.bmp");
  const DecodedBitmap got = Decode(padded);
  ASSERT_TRUE(got.width > natural.width || got.height > natural.height) << "not padded";
  EXPECT_TRUE(CentreByHand(natural, got.width, got.height) == padded);

  // Where it needs no padding, the line of a tenth of a 16000 x 12000 picture: the file that
  // the renderer made before it drew into the file, through three copies of the bitmap (DejaVu
  // Serif and FreeType as the project's dependencies install them).
  WriteSparsePicture(dir_ / "gross.bmp", 16000, 12000);
  Make({"--fit", "gross.bmp", "--font-file", SerifFile, "Frohe Weihnachten"});
  const std::string large = ReadBytes(dir_ / "made.bmp");
  EXPECT_EQ(11797, Decode(large).width);
  EXPECT_EQ(1402, Decode(large).height);
  EXPECT_EQ(16544678u, large.size());
  EXPECT_EQ(0x39c30a1c3849dbbau, Fingerprint(large));
}

}  // namespace

// What --fit accepts, the tool stamps whole, also where the picture's size puts the tool's
// 16-bit placement and 32-bit positions at their limits. --fit takes a picture only at its full
// length, so it gets a sparse one; the tool reads no more than the width and the height, so it
// gets the header alone, writes only ink past its end, and its output stays a sparse file.
TEST_F(QuorvantTextRun, WhatFitAcceptsTheToolStampsAtTheLimits) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<std::string> options;
    std::string text;
    int want_text_status;
  };
  const Case cases[] = {
      {"a full-length line whose top walk would leave the tool's positions",
       65535,
       32769,
       {"--size", "14"},
       std::string(5400, 'M'),
       1},
      {"the largest placeable picture, a short line", 65535, 32769, {}, "Weit", 0},
      {"wide enough to need padding", 100000, 20000, {}, "Breit", 0},
      {"a picture whose top rows lie beyond the tool's reach", 100000, 30000, {}, "Hoch", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = MakeScratchDirectory();
    const std::string header = MakeHeader(c.width, c.height);
    WriteFiles(dir, {{"bild.bmp", header}});
    fs::resize_file(dir / "bild.bmp",
                    header.size() + uint64_t((c.width + 3) / 4 * 4) * uint64_t(c.height));
    std::vector<std::string> args = {"--fit", "bild.bmp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {c.text, "text.bmp"});
    const TextRun text = RunTextTool(dir, args);
    EXPECT_EQ(c.want_text_status, text.status) << text.err;
    fs::resize_file(dir / "bild.bmp", header.size());
    if (text.status == 0) {
      const ToolResult tool = RunTool(dir, {"bild.bmp", "text.bmp", "text.bmp"});
      EXPECT_EQ(0, tool.status) << tool.out;
      EXPECT_EQ(std::string::npos, tool.out.find("STOP")) << tool.out;
      EXPECT_EQ(std::string::npos, tool.out.find("Adresse")) << tool.out;
    } else {
      EXPECT_FALSE(fs::exists(dir / "text.bmp"));
    }
    fs::remove_all(dir);
  }
}
