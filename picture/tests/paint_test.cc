// The true-colour path: quorvant-picture writes the prepared photo as PPM and reads it back, and
// paints the ink of the tool's stamped picture onto the photo as PNG or JPEG. Each expected
// picture is worked out here, from the photo, the mask and the rules, not by the program's code.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "encoders.h"
#include "picture/picture.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// The tests expect these two where the program picks the ink itself: white on a dark ground, black
// on a light one. They also serve as plain photo pixels.
constexpr Colour Black{0, 0, 0};
constexpr Colour White{255, 255, 255};
// Expected at the end of stderr when the command line itself is wrong, which goes with exit status
// 2. Errors with status 1, about files and their contents, come without it.
const std::string Usage =
    "Aufruf: quorvant-picture [Optionen] EINGABE AUSGABE.bmp (--help zeigt mehr)\n";

// Builds the whole file, so a test can compare bytes and not just pixels. `colours` must hold
// width × height entries, top row first; nothing here checks that. For 3 × 4 the header is "P6\n3
// 4\n255\n", which is 3 + 4 + 4 = 11 bytes, a length the case with a comment in its header relies
// on.
std::string MakePpm(int32_t width, int32_t height, const std::vector<Colour>& colours) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // The casts are needed because the braces make a list of char, and an unsigned byte would narrow
  // there. A value such as 200 may turn negative as a char, but the byte written is the same.
  for (const Colour& c : colours)
    out += {static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)};
  return out;
}

// Common result of ReadPng and ReadJpeg: width × height colours, top row first, the same order as
// the tests' expected vectors, so the two compare directly. A default one, 0 × 0 without pixels,
// stands for a file too short to read.
struct Rgb8 {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Colour> pixels;
};

// A PNG read back with libpng, after its header says 8-bit RGB.
Rgb8 ReadPng(const std::string& bytes) {
  // A PNG starts with 8 bytes of signature, then 4 of chunk length, 4 of chunk type, 4 of width
  // and 4 of height, so the bit depth is byte 24 and the colour type byte 25. EXPECT does not stop
  // the function, so the return below is what keeps those two reads inside the string.
  EXPECT_GT(bytes.size(), 26u);
  if (bytes.size() <= 26) return {};
  EXPECT_EQ(8, bytes[24]) << "bit depth";
  EXPECT_EQ(2, bytes[25]) << "colour type RGB";
  png_image image;
  // libpng's simplified interface wants the struct zeroed and its version set before the first
  // call; otherwise the begin call refuses it.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(0, png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  // The format must be set between begin and finish: begin fills it with the file's own, and
  // PNG_IMAGE_SIZE below is worked out from it. With RGB the buffer takes 3 bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  Rgb8 out{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), {}};
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, top row first, which is what the loop below
  // expects. No background or colour map is needed for plain RGB. The finish call also releases
  // what the begin call set up.
  EXPECT_NE(0, png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  // Comparing i + 2 with the size, not i with the size less 2, keeps the loop from wrapping round
  // when the buffer is empty.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    out.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return out;
}

// Decodes with libjpeg in one fixed way, so two JPEGs with the same coefficients, tables and
// sampling give identical pixels; the Retouch tests build their exact comparison on that. The
// standard error manager ends the process on a fatal error, so this expects a complete JPEG.
Rgb8 ReadJpeg(const std::string& bytes) {
  jpeg_decompress_struct jpeg{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_decompress, which already reports
  // through it.
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&jpeg);
  jpeg_mem_src(&jpeg, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&jpeg, TRUE);
  // Reading the header sets a default output colour space, so RGB is chosen after it, and before
  // jpeg_start_decompress, which fixes the output size and the number of components.
  jpeg.out_color_space = JCS_RGB;
  jpeg_start_decompress(&jpeg);
  Rgb8 out{static_cast<int32_t>(jpeg.output_width), static_cast<int32_t>(jpeg.output_height), {}};
  std::vector<uint8_t> row(jpeg.output_width * 3);
  // Each call moves output_scanline on by the rows it delivered, which is what ends the loop.
  // jpeg_finish_decompress expects all rows to have been read by then.
  while (jpeg.output_scanline < jpeg.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&jpeg, rows, 1);
    for (size_t i = 0; i < row.size(); i += 3)
      out.pixels.push_back({row[i], row[i + 1], row[i + 2]});
  }
  jpeg_finish_decompress(&jpeg);
  jpeg_destroy_decompress(&jpeg);
  return out;
}

// The tool's stamped picture as a mask: index 0 where `ink` says so, index 1 elsewhere.
std::string MakeMask(int32_t width, int32_t height, const std::vector<bool>& ink) {
  // Rows are collected from the bottom up, as a BMP stores them, while `ink` runs from the top row
  // down. With height 30 the first row pushed is y = 29, taken from ink[29 * width] on.
  std::vector<std::string> rows;
  for (int32_t y = height - 1; y >= 0; --y) {
    std::string row;
    for (int32_t x = 0; x < width; ++x)
      row += ink[static_cast<size_t>(y * width + x)] ? '\0' : '\1';
    rows.push_back(row);
  }
  return MakeBitmapRows(width, rows);
}

// The names are sorted because a directory iterator gives them in no fixed order; callers compare
// against a sorted list. Comparing the full list also reveals a leftover temporary file.
std::vector<std::string> ListNames(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the files of a failed test for a look at them. HasFailure speaks for the whole running
// test, so once one case has failed, the directories of the later cases stay too. What is removed
// is the parent of the given directory, with everything in it.
void RemoveWhenPassed(const fs::path& directory) {
  if (!testing::Test::HasFailure()) fs::remove_all(directory.parent_path());
}

// Runs the program per case and compares exit status, stderr, report and the PPM byte for byte.
// PPM is lossless, so the expected file can be built from the same colours that went into the
// input.
TEST(TrueColour, PpmHoldsThePreparedPictureAndReadsBackTheSame) {
  const std::vector<Colour> gradient = MakeGradient(48, 32);
  // Stored 4 × 3, to be turned a quarter clockwise: shown (x, y) is stored (y, 2 - x).
  std::vector<Colour> stored;
  // The 36 channel values run from 1 to 36 without a repeat, so a pixel or a channel that ends up
  // in the wrong place cannot go unnoticed.
  for (int i = 0; i < 12; ++i) {
    stored.push_back({static_cast<uint8_t>(i * 3 + 1), static_cast<uint8_t>(i * 3 + 2),
                      static_cast<uint8_t>(i * 3 + 3)});
  }
  // Shown (0, 0) is stored (0, 2), index (2 - 0) * 4 + 0 = 8, the bottom left pixel; shown (2, 0)
  // is index 0, the stored top left. That is the quarter turn clockwise which orientation 6 asks
  // for.
  std::vector<Colour> turned;
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 3; ++x) turned.push_back(stored[static_cast<size_t>((2 - x) * 4 + y)]);
  }
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::string want;
    std::string report;
  };
  // In the case with a comment, substr(11) drops the plain 11-byte header, and a header with a
  // comment, a tab and a closing carriage return takes its place. The expected output has the
  // plain header again: what is written does not depend on how the input was laid out.
  const Case cases[] = {
      {"png",
       EncodeRgbPng(48, 32, gradient),
       {},
       MakePpm(48, 32, gradient),
       "out.ppm: 48 × 32 Pixel, Farbe unverändert\n"},
      {"turned upright",
       AddPngExif(EncodeRgbPng(4, 3, stored), MakeExifOrientation(6, true)),
       {},
       MakePpm(3, 4, turned),
       "out.ppm: 3 × 4 Pixel, Farbe unverändert\n"},
      {"kept as stored",
       AddPngExif(EncodeRgbPng(4, 3, stored), MakeExifOrientation(6, false)),
       {"--no-rotate"},
       MakePpm(4, 3, stored),
       "out.ppm: 4 × 3 Pixel, Farbe unverändert\n"},
      {"transparency over the background",
       EncodeRgbaPng(3, 3, std::vector<Colour>(9), 0),
       {"--background", "#204060"},
       MakePpm(3, 3, std::vector<Colour>(9, {0x20, 0x40, 0x60})),
       "out.ppm: 3 × 3 Pixel, Farbe unverändert\n"},
      {"ppm read back",
       MakePpm(48, 32, gradient),
       {},
       MakePpm(48, 32, gradient),
       "out.ppm: 48 × 32 Pixel, Farbe unverändert\n"},
      {"ppm with a comment",
       "P6\n# camera\n3 4 \t255\r" + MakePpm(3, 4, turned).substr(11),
       {},
       MakePpm(3, 4, turned),
       "out.ppm: 3 × 4 Pixel, Farbe unverändert\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    WriteFiles(directory, {{"in", c.input}});
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in", "out.ppm"});
    const PictureRun run = RunPicture(directory, args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.report, run.out);
    // Compares header and pixels at once, so a differently spaced header fails as well as a wrong
    // colour.
    EXPECT_EQ(c.want, ReadBytes(directory / "out.ppm"));
    EXPECT_EQ((std::vector<std::string>{"in", "out.ppm"}), ListNames(directory));
    RemoveWhenPassed(directory);
  }

  // Reduced as for a .bmp: the same picture the decoder hands on, and a PPM of its own replaced.
  const fs::path directory = MakeRunDirectory();
  const std::string png = EncodeRgbPng(48, 32, gradient);
  // The output name is in capitals and the file already exists with content. It is replaced
  // without --force, since it begins as a PPM does; the refusal tests below show a JPEG that is
  // not replaced.
  WriteFiles(directory, {{"in.png", png}, {"OUT.PPM", "P6\nold"}});
  const PictureRun run = RunPicture(directory, {"--max-width", "24", "in.png", "OUT.PPM"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("OUT.PPM: 24 × 16 Pixel (verkleinert von 48 × 32), Farbe unverändert\n", run.out);
  // The expected pixels come from calling the decoder directly with the same limit as --max-width
  // 24, so the test ties the file to what the decoder returns without fixing the way it reduces.
  // The 24 × 16 follows from 48 × 32 halved.
  DecodeRequest request;
  request.max_width = 24;
  const DecodeResult decoded =
      DecodePicture({reinterpret_cast<const uint8_t*>(png.data()), png.size()}, request);
  std::vector<Colour> want;
  // The decoder hands out three bytes per pixel, red, green, blue. If it returned no picture,
  // `want` would stay empty and the comparison below would fail.
  for (size_t i = 0; i < decoded.picture.rgb.size(); i += 3) {
    want.push_back(
        {decoded.picture.rgb[i], decoded.picture.rgb[i + 1], decoded.picture.rgb[i + 2]});
  }
  EXPECT_EQ(MakePpm(24, 16, want), ReadBytes(directory / "OUT.PPM"));
  RemoveWhenPassed(directory);
}

// A photo dark at the top and light at the bottom, with some texture, and text in each half.
struct Scene {
  // Photo and ink both hold width × height entries, top row first, with pixel (x, y) at y * width
  // + x. The overlap test sets other sizes, so code that uses a scene has to take width and height
  // from it.
  int32_t width = 40;
  int32_t height = 30;
  std::vector<Colour> photo;
  std::vector<bool> ink;
};

// Fills photo and ink together in one pass, so their indices match. The letters lie inside the
// boxes 4,2,32,8 and 4,19,32,8 that the Paint tests pass as --line.
Scene MakeScene() {
  Scene scene;
  for (int32_t y = 0; y < scene.height; ++y) {
    for (int32_t x = 0; x < scene.width; ++x) {
      // Grain runs from 0 to 19, so red stays within 20 to 39 at the top and 220 to 239 at the
      // bottom: no overflow of a byte, and each half stays clearly dark or light.
      const auto grain = static_cast<uint8_t>((x * 7 + y * 3) % 20);
      scene.photo.push_back(y < 15 ? Colour{static_cast<uint8_t>(20 + grain), 30, 50}
                                   : Colour{static_cast<uint8_t>(220 + grain), 225, 210});
      // Letters in each line's box, and one stray pixel outside both.
      const bool in_line = x >= 6 && x < 34 && ((y >= 3 && y < 9) || (y >= 20 && y < 26));
      // Inside a line two of three pixels are ink, so painted and untouched photo pixels alternate
      // closely and a shift by one shows. The stray pixel (1, 14) is in neither box and must come
      // out in the first line's ink.
      scene.ink.push_back((in_line && (x + y) % 3 != 0) || (x == 1 && y == 14));
    }
  }
  return scene;
}

// A rectangle in the X,Y,B,H form of --line. The right and lower edges are exclusive: 4,2,32,8
// holds x from 4 to 35 and y from 2 to 9.
struct Box {
  int32_t x, y, width, height;
  bool Contains(int32_t px, int32_t py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

// The photo with each ink pixel in the colour of the last line whose box holds it, else the
// first line's.
std::vector<Colour> PaintExpected(const Scene& scene, const std::vector<Box>& boxes,
                                  const std::vector<Colour>& inks) {
  // Starts from the photo and changes ink pixels only. `inks` needs at least one colour, and no
  // fewer than there are boxes, because it is indexed by box.
  std::vector<Colour> want = scene.photo;
  for (int32_t y = 0; y < scene.height; ++y) {
    for (int32_t x = 0; x < scene.width; ++x) {
      const size_t i = static_cast<size_t>(y * scene.width + x);
      if (!scene.ink[i]) continue;
      // First the fallback for ink outside all boxes: the stray pixel (1, 14) of MakeScene keeps
      // inks[0], white when the ink is chosen automatically.
      want[i] = inks.front();
      // The loop does not stop at the first hit, so where boxes overlap the last one that holds
      // the pixel decides.
      for (size_t line = 0; line < boxes.size(); ++line) {
        if (boxes[line].Contains(x, y)) want[i] = inks[line];
      }
    }
  }
  return want;
}

// What a paint run leaves behind: status and texts of the program, and the bytes of the output
// file, read before its directory is removed.
struct PaintRun {
  PictureRun run;
  std::string output;
};

// Writes the inputs, runs the program and reads the result. `out` only tells which file to read;
// the caller must name the same file in `args`. It must not be among `files`, since its name is
// added to the expected listing once more. Status and messages are left to the caller to check.
PaintRun Paint(const Files& files, const std::vector<std::string>& args, const std::string& out) {
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, files);
  const PictureRun run = RunPicture(directory, args);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  names.push_back(out);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, ListNames(directory));
  // The output has to be read before RemoveWhenPassed deletes the directory it lies in.
  PaintRun result{run, ReadBytes(directory / out)};
  RemoveWhenPassed(directory);
  return result;
}

// A stand-in has the size the picture is prepared in, turned and reduced as it would be, every
// pixel index 1 and entry 0 black; of a JPEG or PNG only the header is read, so a file whose
// pixels are cut short still gives one, as the later painting of it would not.
TEST(TrueColour, StandInHasThePreparedSizeInOneColour) {
  const std::string jpeg = EncodeJpeg(40, 30, MakeGradient(40, 30), 90);
  const std::string png = EncodeRgbPng(40, 30, MakeGradient(40, 30));
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    int32_t width;
    int32_t height;
    std::string report;
  };
  // The expected sizes follow the prepared picture: 40 × 30 at --max-width 20 gives 20 × 15, and
  // at --max-height 10 the width is 40 * 10 / 30 = 13.3, so 13. The JPEG cut short keeps 20 bytes
  // from the start-of-scan marker on: the header with the size is there, nearly all of the pixel
  // data is gone.
  const Case cases[] = {
      {"jpeg turned upright",
       AddJpegExif(jpeg, MakeExifOrientation(6, false)),
       {},
       30,
       40,
       "out.bmp: 30 × 40 Pixel, Platzhalter für in\n"},
      {"jpeg kept as stored",
       AddJpegExif(jpeg, MakeExifOrientation(6, false)),
       {"--no-rotate"},
       40,
       30,
       "out.bmp: 40 × 30 Pixel, Platzhalter für in\n"},
      {"jpeg whose pixels are cut short",
       jpeg.substr(0, jpeg.find("\xFF\xDA") + 20),
       {},
       40,
       30,
       "out.bmp: 40 × 30 Pixel, Platzhalter für in\n"},
      {"png reduced",
       png,
       {"--max-width", "20"},
       20,
       15,
       "out.bmp: 20 × 15 Pixel (verkleinert von 40 × 30), Platzhalter für in\n"},
      {"ppm, decoded whole",
       MakePpm(40, 30, MakeGradient(40, 30)),
       {"--max-height", "10"},
       13,
       10,
       "out.bmp: 13 × 10 Pixel (verkleinert von 40 × 30), Platzhalter für in\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    WriteFiles(directory, {{"in", c.input}});
    std::vector<std::string> args = {"--stand-in"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"in", "out.bmp"});
    const PictureRun run = RunPicture(directory, args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.report, run.out);
    const Classic stand_in = DecodeClassic(ReadBytes(directory / "out.bmp"));
    EXPECT_EQ(c.width, stand_in.width);
    EXPECT_EQ(c.height, stand_in.height);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<size_t>(c.width * c.height), 1), stand_in.indices);
    // An ASSERT, because the next lines read entries 0 and 1, which a shorter palette might not
    // have.
    ASSERT_EQ(256u, stand_in.palette.size());
    EXPECT_EQ((Colour{0, 0, 0}), stand_in.palette[0]);
    // The two entries must differ, or text drawn in index 0 could not be told from the ground.
    EXPECT_NE(stand_in.palette[0], stand_in.palette[1]);
    EXPECT_EQ((std::vector<std::string>{"in", "out.bmp"}), ListNames(directory));
    RemoveWhenPassed(directory);
  }
  // A file that is no picture at all gives none.
  const fs::path directory = MakeRunDirectory();
  // The opposite of the JPEG cut short: here no header gives a size, so the run fails with status
  // 1, and the listing below shows that no output was left behind.
  WriteFiles(directory, {{"in", "kein Bild"}});
  const PictureRun run = RunPicture(directory, {"--stand-in", "in", "out.bmp"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "quorvant-picture: Fehler: \"in\": unbekanntes Bildformat (erwartet PNG, JPEG, BMP, WebP, "
      "HEIF oder AVIF)\n",
      run.err);
  EXPECT_EQ((std::vector<std::string>{"in"}), ListNames(directory));
  RemoveWhenPassed(directory);
}

// Photo and result are both lossless, PPM in and PNG out, so the whole picture is compared
// exactly: ink in the right colour and the photo untouched between the letters.
TEST(Paint, GivesEachLineItsInkAndLeavesTheRestOfThePhoto) {
  const Scene scene = MakeScene();
  // The same two boxes as in the --line arguments below, for PaintExpected. Change one and the
  // other must follow.
  const std::vector<Box> lines = {{4, 2, 32, 8}, {4, 19, 32, 8}};
  const Files files = {{"foto.ppm", MakePpm(scene.width, scene.height, scene.photo)},
                       {"quorvant.bmp", MakeMask(scene.width, scene.height, scene.ink)}};
  // Gives the option once with its value as a separate argument and once joined by an equals sign;
  // both spellings must be taken.
  const std::vector<std::string> line_args = {"--line", "4,2,32,8", "--line=4,19,32,8"};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<Colour> inks;
    std::string report;
    std::string err;
  };
  // The order of the inks is the order of the --line options, in the report as in `inks`. Green is
  // about as bright as the light bottom but far from the dark top, so only the lower line is
  // warned of, and the status stays 0 all the same.
  const Case cases[] = {
      {"auto by default: white on the dark top, black on the light bottom",
       line_args,
       {White, Black},
       "out.png: 40 × 30 Pixel, Textfarbe #FFFFFF, #000000\n",
       ""},
      {"auto asked for",
       {"--ink", "auto", "--line", "4,2,32,8", "--line", "4,19,32,8"},
       {White, Black},
       "out.png: 40 × 30 Pixel, Textfarbe #FFFFFF, #000000\n",
       ""},
      {"one colour for all",
       {"--ink", "#00FF00", "--line", "4,2,32,8", "--line", "4,19,32,8"},
       {{0, 255, 0}, {0, 255, 0}},
       "out.png: 40 × 30 Pixel, Textfarbe #00FF00, #00FF00\n",
       "quorvant-picture: Warnung: die untere Zeile in #00FF00 hebt sich kaum vom Foto ab: "
       "Kontrast 1,0:1 an den schwächsten Stellen, gut lesbar erst ab 3,0:1; mit --outline "
       "bekommt die Schrift einen Umriss\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--paint", "quorvant.bmp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"foto.ppm", "out.png"});
    const PaintRun paint = Paint(files, args, "out.png");
    EXPECT_EQ(0, paint.run.status);
    EXPECT_EQ(c.err, paint.run.err);
    EXPECT_EQ(c.report, paint.run.out);
    const Rgb8 got = ReadPng(paint.output);
    EXPECT_EQ(scene.width, got.width);
    EXPECT_EQ(scene.height, got.height);
    EXPECT_EQ(PaintExpected(scene, lines, c.inks), got.pixels);
  }
}

// Two lines that overlap: the later one wins there. The first line lies on black alone; the
// second, taller one mostly on white, so auto gives them different inks.
TEST(Paint, TheLaterLineWinsWhereLinesOverlap) {
  // The boxes cover rows 0 to 2 and rows 1 to 99. Rows 0 to 4 of the photo are black, so the first
  // line gets white ink; the second box has 4 black rows against 95 white ones and gets black.
  Scene scene;
  scene.width = 20;
  scene.height = 100;
  for (int32_t y = 0; y < scene.height; ++y) {
    for (int32_t x = 0; x < scene.width; ++x) {
      scene.photo.push_back(y < 5 ? Black : White);
      // Ink in rows 0 to 3 reaches the part of the first line alone, the overlap and the part of
      // the second line alone; row 50 adds ink on white.
      scene.ink.push_back(x % 2 == 0 && (y < 4 || y == 50));
    }
  }
  const PaintRun paint =
      Paint({{"foto.ppm", MakePpm(20, 100, scene.photo)}, {"m.bmp", MakeMask(20, 100, scene.ink)}},
            {"--paint", "m.bmp", "--line", "0,0,20,3", "--line", "0,1,20,99", "foto.ppm", "o.png"},
            "o.png");
  EXPECT_EQ(0, paint.run.status);
  EXPECT_EQ("", paint.run.err);
  EXPECT_EQ("o.png: 20 × 100 Pixel, Textfarbe #FFFFFF, #000000\n", paint.run.out);
  const std::vector<Colour> want =
      PaintExpected(scene, {{0, 0, 20, 3}, {0, 1, 20, 99}}, {White, Black});
  EXPECT_EQ(want, ReadPng(paint.output).pixels);
  // These two checks look at the expected picture itself, not at the output, so the test does not
  // rest on PaintExpected alone for the overlap rule. Index 20 is x = 0 in row 1, as the picture
  // is 20 wide.
  EXPECT_EQ(White, want[0]) << "row 0 is the first line's alone";
  EXPECT_EQ(Black, want[20]) << "row 1 is both lines'";
}

// Works out the outline by brute force, from the distance of each pixel to each letter pixel, and
// compares the whole picture. No --line is given, so one ink holds for all the text and the report
// names one colour.
TEST(Paint, OutlinesTheInkWithADisc) {
  const int32_t width = 24;
  const int32_t height = 18;
  const std::vector<Colour> photo(static_cast<size_t>(width * height), {90, 100, 110});
  // One ink pixel in the middle, one in a corner, where the disc is cut by the edges, and a
  // stroke along a row that runs out at the right edge.
  std::vector<std::pair<int32_t, int32_t>> letters = {{10, 7}, {0, 0}};
  // Adds x = 15 to 23 in row 14. Neighbouring discs overlap here, so the outline must come out as
  // their union, with the letters still on top.
  for (int32_t x = 15; x < width; ++x) letters.push_back({x, 14});
  std::vector<bool> ink(photo.size(), false);
  for (const auto& [x, y] : letters) ink[static_cast<size_t>(y * width + x)] = true;
  struct Case {
    const char* name;
    std::string outline;
    int32_t radius;
    Colour colour;
    std::string report;
  };
  // An outline without a number is 2 pixels wide. The colours are given as an English name, a hex
  // value and a German name, and the report writes them all in hex.
  const Case cases[] = {
      {"default width",
       "red",
       2,
       {255, 0, 0},
       "out.png: 24 × 18 Pixel, Textfarbe #FFFFFF, Umriss #FF0000 2 Pixel breit\n"},
      {"width 1",
       "#102030:1",
       1,
       {0x10, 0x20, 0x30},
       "out.png: 24 × 18 Pixel, Textfarbe #FFFFFF, Umriss #102030 1 Pixel breit\n"},
      {"width 5", "schwarz:5", 5, Black,
       "out.png: 24 × 18 Pixel, Textfarbe #FFFFFF, Umriss #000000 5 Pixel breit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pixel within the radius of a letter pixel, the letters over them.
    std::vector<Colour> want = photo;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        for (const auto& [ix, iy] : letters) {
          const int32_t dx = x - ix;
          const int32_t dy = y - iy;
          // Comparing squares keeps this in whole numbers. With radius 2 the offset (2, 0) gives 4
          // and is in, (1, 1) gives 2 and is in, (2, 1) gives 5 and is out, so a lone pixel has a
          // disc of 13 pixels, itself included.
          if (dx * dx + dy * dy <= c.radius * c.radius) {
            want[static_cast<size_t>(y * width + x)] = c.colour;
          }
        }
      }
    }
    // The letters go on after all discs are drawn. Done in the loop above, a later letter's disc
    // would cover its neighbours in the stroke.
    for (const auto& [x, y] : letters) want[static_cast<size_t>(y * width + x)] = White;
    const PaintRun paint =
        Paint({{"f.ppm", MakePpm(width, height, photo)}, {"m.bmp", MakeMask(width, height, ink)}},
              {"--paint", "m.bmp", "--ink", "white", "--outline", c.outline, "f.ppm", "out.png"},
              "out.png");
    EXPECT_EQ(0, paint.run.status);
    EXPECT_EQ("", paint.run.err);
    EXPECT_EQ(c.report, paint.run.out);
    EXPECT_EQ(want, ReadPng(paint.output).pixels);
  }
}

// A warning goes to stderr but leaves the status at 0 and the picture painted, so each case checks
// the exact text as well as the pixels.
TEST(Paint, WarnsOfEachLineThatReadsPoorly) {
  // A black and white chequer at the top, where neither ink reads; light grey below. A letter
  // of one pixel in each line's box, at (3, 3) and (3, 14); a line left empty is not judged.
  const int32_t width = 30;
  const int32_t height = 20;
  // Rows 0 to 9 alternate black and white, so any ink meets pixels close to its own colour; rows
  // from 10 on are an even light grey, on which black reads well and yellow does not.
  std::vector<Colour> photo;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      photo.push_back(y >= 10 ? Colour{250, 250, 250} : (x + y) % 2 == 0 ? Black : White);
    }
  }
  // Makes a mask with one ink pixel at x = 3 in each given row: row 3 is index 3 * 30 + 3 = 93. An
  // empty box is made by leaving its row out.
  const auto mask_of = [&](const std::vector<int32_t>& rows) {
    std::vector<bool> ink(static_cast<size_t>(width * height), false);
    for (int32_t y : rows) ink[static_cast<size_t>(y * width + 3)] = true;
    return MakeMask(width, height, ink);
  };
  const std::string tail =
      " hebt sich kaum vom Foto ab: Kontrast 1,0:1 an den schwächsten Stellen, gut lesbar erst "
      "ab 3,0:1; mit --outline bekommt die Schrift einen Umriss\n";
  struct Case {
    const char* name;
    std::vector<int32_t> ink_rows;
    std::vector<std::string> options;
    std::string err;
  };
  // The words for a line go by its place in the options, not in the photo: in the yellow case the
  // first two boxes are the same one on the grey, yet they are called upper and lower, and the
  // third on the chequer is named by its number. Without --line the warning speaks of the text as
  // a whole.
  const Case cases[] = {
      {"top line",
       {3, 14},
       {"--line", "2,2,26,4", "--line", "2,13,26,4"},
       "quorvant-picture: Warnung: die obere Zeile in #000000" + tail},
      {"bottom line in yellow, a third line on the chequer",
       {3, 14},
       {"--ink", "yellow", "--line", "2,13,26,4", "--line", "2,13,26,4", "--line", "2,2,26,4"},
       "quorvant-picture: Warnung: die obere Zeile in #FFFF00 hebt sich kaum vom Foto ab: "
       "Kontrast 1,0:1 an den schwächsten Stellen, gut lesbar erst ab 3,0:1; mit --outline "
       "bekommt die Schrift einen Umriss\n"
       "quorvant-picture: Warnung: die untere Zeile in #FFFF00 hebt sich kaum vom Foto ab: "
       "Kontrast 1,0:1 an den schwächsten Stellen, gut lesbar erst ab 3,0:1; mit --outline "
       "bekommt die Schrift einen Umriss\n"
       "quorvant-picture: Warnung: Zeile 3 in #FFFF00 hebt sich kaum vom Foto ab: Kontrast "
       "1,1:1 an den schwächsten Stellen, gut lesbar erst ab 3,0:1; mit --outline bekommt die "
       "Schrift einen Umriss\n"},
      {"no line: the whole picture",
       {3, 14},
       {},
       "quorvant-picture: Warnung: der Text in #000000" + tail},
      {"an outline takes the warning's place",
       {3, 14},
       {"--outline", "black", "--line", "2,2,26,4"},
       ""},
      {"an empty top line", {14}, {"--line", "2,2,26,4", "--line", "2,13,26,4"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--paint", "m.bmp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"f.ppm", "out.png"});
    const Files files = {{"f.ppm", MakePpm(width, height, photo)}, {"m.bmp", mask_of(c.ink_rows)}};
    const PaintRun paint = Paint(files, args, "out.png");
    EXPECT_EQ(0, paint.run.status);
    EXPECT_EQ(c.err, paint.run.err);
    std::vector<Colour> painted = ReadPng(paint.output).pixels;
    // An ASSERT, since the loop below writes into `painted` by the photo's indices.
    ASSERT_EQ(photo.size(), painted.size());
    // Puts the photo's own colour back at the letter pixels. If the result then equals the photo,
    // nothing else was changed, and the test need not know which ink was chosen.
    for (int32_t y : c.ink_rows)
      painted[static_cast<size_t>(y * width + 3)] = photo[static_cast<size_t>(y * width + 3)];
    // An outline paints around the letters; the outline's own test holds where.
    if (std::find(c.options.begin(), c.options.end(), "--outline") != c.options.end()) continue;
    EXPECT_EQ(photo, painted) << "the photo is kept beside the two letters";
  }
}

// The TIFF data of the first APP1 segment, which must follow the start marker at once.
std::string ReadApp1(const std::string& jpeg) {
  // An empty result means there is no APP1 directly after the start marker, which the tests use
  // for an output without EXIF.
  if (jpeg.size() < 10 || jpeg.compare(0, 4, "\xFF\xD8\xFF\xE1") != 0) return "";
  // The length is big-endian and counts its own 2 bytes and the 6 of the Exif header, so the TIFF
  // data is length - 8 bytes from byte 12 on: a length of 34 means 26 bytes of TIFF. The casts
  // matter where char is signed, as bytes from 0x80 up would count as negative.
  const size_t length = static_cast<uint8_t>(jpeg[4]) * 256u + static_cast<uint8_t>(jpeg[5]);
  EXPECT_EQ(0, jpeg.compare(6, 6, std::string("Exif\0\0", 6)));
  return jpeg.substr(12, length - 8);
}

// The sampling factors of each component in the frame header, sequential or progressive: 0x11
// is full resolution.
std::string ReadSampling(const std::string& jpeg) {
  // When one of the two markers is absent its find gives npos, the largest value, so the minimum
  // is the one that is there. If both are absent npos remains and the next line catches it.
  const size_t frame = std::min(jpeg.find("\xFF\xC0"), jpeg.find("\xFF\xC2"));
  if (frame == std::string::npos || frame + 19 > jpeg.size()) return "";
  // From the marker on there are 2 bytes of marker, 2 of length, 1 of precision, 4 of height and
  // width and 1 of component count. Each component then takes 3 bytes from offset 10, its sampling
  // second: 11, 14 and 17. 0x22 would be two across and two down.
  return {jpeg[frame + 11], jpeg[frame + 14], jpeg[frame + 17]};
}

// Little-endian EXIF with IFD0 (Orientation, the Exif link) and an Exif IFD (ColorSpace as a
// SHORT, PixelXDimension and PixelYDimension as LONGs).
std::string MakeExifWithColourSpace(uint32_t orientation, uint32_t colour_space, uint32_t width,
                                    uint32_t height) {
  // Builds the block front to back, so the offsets written into it must agree with the sizes of
  // what comes before. The whole is 80 bytes: 38 up to the Exif IFD and 42 for that IFD.
  std::string tiff = "II";
  auto put = [&](uint64_t value, int bytes) { PutLittleEndian(tiff, value, bytes); };
  // Writes a 12-byte entry with a count of 1. Writing a SHORT as a 4-byte little-endian number
  // puts its value in the first two bytes, where TIFF wants it; in big-endian order this would not
  // hold.
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
    put(tag, 2);
    put(type, 2);
    put(1, 4);
    put(value, 4);
  };
  put(42, 2);
  // The offset of IFD0, which starts directly after the 8-byte header.
  put(8, 4);
  put(2, 2);
  entry(0x0112, 3, orientation);
  // The link points just behind IFD0: 8 of header, 2 of entry count, 2 entries of 12 and 4 for the
  // next-IFD offset make 38. Another entry in IFD0 would need both this sum and the count above
  // changed.
  entry(0x8769, 4, 8 + 2 + 2 * 12 + 4);
  put(0, 4);
  put(3, 2);
  entry(0xA001, 3, colour_space);
  entry(0xA002, 4, width);
  entry(0xA003, 4, height);
  put(0, 4);
  return tiff;
}

// Each case paints the same photo and mask and varies only where the EXIF comes from. The original
// gives its metadata, not its pixels, so a 2 × 2 PNG will do as one.
TEST(Paint, JpegKeepsTheOriginalsExifRewritten) {
  const Scene scene = MakeScene();
  const std::string original = EncodeJpeg(40, 30, scene.photo, 90);
  // A profile segment that holds a header but no profile data. Its length field 0x0010 is 16: 2
  // for itself, 12 for the name with its zero byte and 2 for number and count. The size 18 is
  // passed because the text has zero bytes inside, at which a plain C string would end.
  const std::string icc = std::string("\xFF\xE2\x00\x10ICC_PROFILE\0\x01\x01", 18);
  // Puts the segment directly after the 2-byte start marker, ahead of the APP1 segment, so the
  // EXIF has to be found although it does not come first.
  auto with_profile = [&](const std::string& jpeg) {
    return jpeg.substr(0, 2) + icc + jpeg.substr(2);
  };
  // Bytes 4 to 7 of TIFF data hold the offset of IFD0. In little-endian order byte 4 is the
  // lowest, so the offset grows from 8 to 127.
  std::string damaged = MakeExifOrientation(6, false);
  damaged[4] = '\x7F';  // IFD0 beyond the block
  struct Case {
    const char* name;
    std::string original;
    std::vector<std::string> options;
    std::string exif;  // "" for none at all
    std::string err;
    std::string report_tail;
  };
  // Orientation becomes 1 when the picture is turned and stays with --no-rotate. The pixel
  // dimensions become those of the result, 40 × 30. ColorSpace becomes 1, sRGB, only where a
  // profile was converted; otherwise the old value stays. The byte order of the original is kept.
  // Damaged EXIF costs a warning and the metadata, not the picture.
  const Case cases[] = {
      {"jpeg: turned upright",
       with_profile(AddJpegExif(original, MakeExifOrientation(6, false))),
       {},
       MakeExifOrientation(1, false),
       "",
       ", EXIF aus orig\n"},
      {"jpeg: --no-rotate keeps it",
       AddJpegExif(original, MakeExifOrientation(6, true)),
       {"--no-rotate"},
       MakeExifOrientation(6, true),
       "",
       ", EXIF aus orig\n"},
      {"png eXIf",
       AddPngExif(EncodeRgbPng(2, 2, std::vector<Colour>(4)), MakeExifOrientation(8, true)),
       {},
       MakeExifOrientation(1, true),
       "",
       ", EXIF aus orig\n"},
      {"profile converted: sRGB",
       with_profile(AddJpegExif(original, MakeExifWithColourSpace(6, 0xFFFF, 4000, 3000))),
       {},
       MakeExifWithColourSpace(1, 1, 40, 30),
       "",
       ", EXIF aus orig\n"},
      {"profile kept",
       with_profile(AddJpegExif(original, MakeExifWithColourSpace(6, 0xFFFF, 4000, 3000))),
       {"--no-colour-management"},
       MakeExifWithColourSpace(1, 0xFFFF, 40, 30),
       "",
       ", EXIF aus orig\n"},
      {"no profile",
       AddJpegExif(original, MakeExifWithColourSpace(3, 2, 4000, 3000)),
       {},
       MakeExifWithColourSpace(1, 2, 40, 30),
       "",
       ", EXIF aus orig\n"},
      {"no EXIF in the original", original, {}, "", "", "\n"},
      {"damaged EXIF",
       AddJpegExif(original, damaged),
       {},
       "",
       "quorvant-picture: Warnung: die EXIF-Daten in \"orig\" sind beschädigt und werden nicht "
       "übernommen\n",
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--paint", "m.bmp",     "--line",      "4,2,32,8",
                                     "--line",  "4,19,32,8", "--exif-from", "orig"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"f.ppm", "out.jpg"});
    const PaintRun paint = Paint({{"f.ppm", MakePpm(40, 30, scene.photo)},
                                  {"m.bmp", MakeMask(40, 30, scene.ink)},
                                  {"orig", c.original}},
                                 args, "out.jpg");
    EXPECT_EQ(0, paint.run.status);
    EXPECT_EQ(c.err, paint.run.err);
    EXPECT_EQ("out.jpg: 40 × 30 Pixel, Textfarbe #FFFFFF, #000000" + c.report_tail, paint.run.out);
    // Compares the block byte for byte. As ReadApp1 looks only directly after the start marker,
    // this also fixes where the segment has to be.
    EXPECT_EQ(c.exif, ReadApp1(paint.output));
    EXPECT_EQ(std::string("\x11\x11\x11"), ReadSampling(paint.output)) << "no chroma subsampling";
    // Quality 95 keeps the picture close: a small mean error over every channel.
    const Rgb8 got = ReadJpeg(paint.output);
    // ASSERT, because the loop below reads got.pixels by the indices of `want`.
    ASSERT_EQ(40, got.width);
    ASSERT_EQ(30, got.height);
    const std::vector<Colour> want =
        PaintExpected(scene, {{4, 2, 32, 8}, {4, 19, 32, 8}}, {White, Black});
    // JPEG is lossy, so the mean is taken over 40 × 30 × 3 = 3600 channel values and must stay
    // under 3 steps of 255. The bytes widen to int before the subtraction, so a difference below
    // zero does not wrap.
    double error = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      error += std::abs(want[i].red - got.pixels[i].red) +
               std::abs(want[i].green - got.pixels[i].green) +
               std::abs(want[i].blue - got.pixels[i].blue);
    }
    EXPECT_LT(error / (3.0 * static_cast<double>(want.size())), 3.0);
  }
}

// A PNG takes the rewritten EXIF in an eXIf chunk, where there is no APP1 size to bound it.
TEST(Paint, PngKeepsTheOriginalsExifRewritten) {
  // The mask has no ink, so even with an outline asked for there is nothing to paint and the
  // pixels must equal the photo exactly. Only the metadata is new.
  const Scene scene = MakeScene();
  const PaintRun paint = Paint({{"f.ppm", MakePpm(40, 30, scene.photo)},
                                {"m.bmp", MakeMask(40, 30, std::vector<bool>(1200, false))},
                                {"orig.png", AddPngExif(EncodeRgbPng(2, 2, std::vector<Colour>(4)),
                                                        MakeExifOrientation(8, true))}},
                               {"--paint", "m.bmp", "--ink", "white", "--outline", "black",
                                "--exif-from", "orig.png", "f.ppm", "out.png"},
                               "out.png");
  EXPECT_EQ(0, paint.run.status);
  EXPECT_EQ("", paint.run.err);
  EXPECT_EQ(
      "out.png: 40 × 30 Pixel, Textfarbe #FFFFFF, Umriss #000000 2 Pixel breit, EXIF aus "
      "orig.png\n",
      paint.run.out);
  const std::string tiff = MakeExifOrientation(1, true);
  // Looks for the chunk anywhere in the file, with the orientation set to 1 and the big-endian
  // order of the original kept.
  EXPECT_NE(std::string::npos, paint.output.find(PngChunk("eXIf" + tiff)));
  EXPECT_EQ(scene.photo, ReadPng(paint.output).pixels);
}

// The problems of a paint run: the message, the status, and nothing written or changed.
TEST(Paint, RefusesClearlyAndWritesNothing) {
  // Each case runs in a fresh directory with the same files, so a case may name any of them as
  // photo, mask or output, and what is left can be compared with what was written.
  const Scene scene = MakeScene();
  const std::string photo = MakePpm(40, 30, scene.photo);
  const std::string mask = MakeMask(40, 30, scene.ink);
  const std::string e = "quorvant-picture: Fehler: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 1 is for files and their contents, status 2 for a command line that cannot be
  // understood, followed by the usage line. Some cases sit right at a limit: the line at x = 40 is
  // the first column past a photo 40 wide, and the outline of 101 is one past the widest allowed.
  const Case cases[] = {
      {"mask of another size",
       {"--paint", "small.bmp", "f.ppm", "out.png"},
       1,
       e + "die MASKE \"small.bmp\" hat 39 × 30 Pixel, das FOTO \"f.ppm\" aber 40 × 30\n"},
      {"mask not in the classic layout",
       {"--paint", "f.ppm", "f.ppm", "out.png"},
       1,
       e + "die MASKE \"f.ppm\" ist kein 8-Bit-BMP im klassischen Aufbau (8 Bit, unkomprimiert, "
           "Bilddaten ab Byte 1078)\n"},
      {"missing mask",
       {"--paint", "none.bmp", "f.ppm", "out.png"},
       1,
       e + "kann \"none.bmp\" nicht lesen: nicht gefunden\n"},
      {"line outside",
       {"--paint", "m.bmp", "--line", "40,0,5,5", "f.ppm", "out.png"},
       1,
       e + "--line 40,0,5,5 liegt außerhalb des Fotos von 40 × 30 Pixeln\n"},
      {"output is the photo",
       {"--paint", "m.bmp", "f.png", "f.png"},
       1,
       e + "die AUSGABE \"f.png\" ist dieselbe Datei wie das FOTO \"f.png\" und wird nicht "
           "überschrieben\n"},
      {"output is the mask",
       {"--paint", "m.bmp", "f.ppm", "m.png"},
       1,
       e + "die AUSGABE \"m.png\" ist dieselbe Datei wie die MASKE \"m.bmp\" und wird nicht "
           "überschrieben\n"},
      {"output is the original",
       {"--paint", "m.bmp", "--exif-from", "orig.jpg", "f.ppm", "orig.jpg"},
       1,
       e + "die AUSGABE \"orig.jpg\" ist dieselbe Datei wie --exif-from \"orig.jpg\" und wird "
           "nicht überschrieben\n"},
      {"output of another ending",
       {"--paint", "m.bmp", "f.ppm", "out.gif"},
       1,
       e + "der Name der AUSGABE \"out.gif\" endet nicht auf .png, .jpg oder .jpeg\n"},
      {"output exists",
       {"--paint", "m.bmp", "f.ppm", "orig.jpg"},
       1,
       e + "die AUSGABE \"orig.jpg\" gibt es schon und ist nicht leer; --force ersetzt sie "
           "trotzdem\n"},
      {"swapped names",
       {"--paint", "m.bmp", "orig.jpg", "f.png"},
       1,
       e + "die AUSGABE \"f.png\" gibt es schon und ist nicht leer; --force ersetzt sie "
           "trotzdem\n"},
      {"one name",
       {"--paint", "m.bmp", "f.ppm"},
       2,
       "quorvant-picture: --paint erwartet genau zwei Dateinamen: FOTO und AUSGABE.png\n" + Usage},
      {"bad line",
       {"--paint", "m.bmp", "--line", "1,2,3", "f.ppm", "out.png"},
       2,
       "quorvant-picture: --line erwartet X,Y,B,H (vier ganze Zahlen, B und H ab 1), nicht "
       "\"1,2,3\"\n" +
           Usage},
      {"empty line",
       {"--paint", "m.bmp", "--line", "1,2,0,3", "f.ppm", "out.png"},
       2,
       "quorvant-picture: --line erwartet X,Y,B,H (vier ganze Zahlen, B und H ab 1), nicht "
       "\"1,2,0,3\"\n" +
           Usage},
      {"line of five",
       {"--paint", "m.bmp", "--line", "1,2,3,4,5", "f.ppm", "out.png"},
       2,
       "quorvant-picture: --line erwartet X,Y,B,H (vier ganze Zahlen, B und H ab 1), nicht "
       "\"1,2,3,4,5\"\n" +
           Usage},
      {"outline too wide",
       {"--paint", "m.bmp", "--outline", "red:101", "f.ppm", "out.png"},
       2,
       "quorvant-picture: --outline erwartet FARBE oder FARBE:BREITE (BREITE 1 bis 100 Pixel), "
       "nicht \"red:101\"\n" +
           Usage},
      {"outline auto",
       {"--paint", "m.bmp", "--outline", "auto", "f.ppm", "out.png"},
       2,
       "quorvant-picture: --outline erwartet FARBE oder FARBE:BREITE (BREITE 1 bis 100 Pixel), "
       "nicht \"auto\"\n" +
           Usage},
      {"a stand-in with --paint",
       {"--paint", "m.bmp", "--stand-in", "f.ppm", "out.png"},
       2,
       "quorvant-picture: --stand-in gilt nicht mit --paint\n" + Usage},
      {"--ink with --stand-in",
       {"--stand-in", "--ink", "red", "f.png", "out.bmp"},
       2,
       "quorvant-picture: --ink gilt nicht mit --stand-in, der Platzhalter hat nur eine Farbe\n" +
           Usage},
      {"--line without --paint",
       {"--line", "1,1,1,1", "f.ppm", "out.bmp"},
       2,
       "quorvant-picture: --line gilt nur mit --paint\n" + Usage},
      {"--ink with a .ppm",
       {"--ink", "red", "f.png", "out.ppm"},
       2,
       "quorvant-picture: --ink gilt nicht für eine AUSGABE.ppm, sie behält die Farben des "
       "Bildes\n" +
           Usage},
      {"--no-dither with a .ppm",
       {"--no-dither", "f.png", "out.PPM"},
       2,
       "quorvant-picture: --no-dither gilt nicht für eine AUSGABE.ppm, sie behält die Farben des "
       "Bildes\n" +
           Usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    const Files files = {{"f.ppm", photo},
                         {"f.png", EncodeRgbPng(40, 30, scene.photo)},
                         {"m.bmp", mask},
                         {"small.bmp", MakeMask(39, 30, std::vector<bool>(39 * 30, true))},
                         {"orig.jpg", EncodeJpeg(8, 8, std::vector<Colour>(64), 90)}};
    WriteFiles(directory, files);
    // A second name for the mask with an ending that is allowed for an output. The refusal must
    // therefore come from the two being the same file, as comparing names would not show it.
    fs::create_hard_link(directory / "m.bmp", directory / "m.png");
    const PictureRun run = RunPicture(directory, c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(c.err, run.err);
    // The link is checked and taken out on its own because it was not among the files written.
    // What remains must match names and contents exactly, so neither a changed input nor a stray
    // output passes. Were the link gone, the lookup would give an empty string and fail the check.
    Files left = ListFiles(directory);
    EXPECT_EQ(mask, left["m.png"]);
    left.erase("m.png");
    EXPECT_EQ(files, left);
    RemoveWhenPassed(directory);
  }
}

// A photo dark above and light below, with a smooth ramp and grain, and solid letters in a line
// box at the top and at the bottom, as libjpeg stores a camera's picture.
struct JpegScene {
  // Photo and ink hold width × height entries, top row first. The sizes here are defaults that
  // MakeJpegScene overwrites with its arguments.
  int32_t width = 96;
  int32_t height = 128;
  std::vector<Colour> photo;
  std::vector<bool> ink;
  std::vector<std::string> lines;  // the boxes as --line takes them
};

// The width has to be well over 32, as the letters keep 16 pixels off on both sides, and the
// height enough to keep the two lines in their own halves, where the tests expect white ink above
// and black below.
JpegScene MakeJpegScene(int32_t width = 96, int32_t height = 128) {
  JpegScene scene;
  scene.width = width;
  scene.height = height;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const auto grain = static_cast<uint8_t>((x * 37 + y * 91) % 13);
      // The ramp rises by one every two pixels and starts again after 256 columns. At most blue
      // reaches 60 + 127 = 187 above and 180 + 63 = 243 below, so no byte overflows.
      const auto ramp = static_cast<uint8_t>(x / 2 % 128);
      scene.photo.push_back(y < height / 2 ? Colour{static_cast<uint8_t>(20 + grain), 40,
                                                    static_cast<uint8_t>(60 + ramp)}
                                           : Colour{static_cast<uint8_t>(200 + grain), 210,
                                                    static_cast<uint8_t>(180 + ramp / 2)});
      // Letters of 5 × 8 pixels with a gap of 3 between, in each line's box.
      const bool in_box =
          x >= 16 && x < width - 16 && ((y >= 6 && y < 14) || (y >= height - 14 && y < height - 6));
      // Counted from x = 16, five columns of eight are ink: 16 to 20, then 24 to 28, and so on.
      scene.ink.push_back(in_box && (x - 16) % 8 < 5);
    }
  }
  // For 96 × 128 this gives "16,4,64,12" and "16,112,64,12". The letters in rows 6 to 13 and 114
  // to 121 lie inside with two rows to spare. Tests that write the first box out by hand depend on
  // these numbers.
  const std::string across = std::to_string(width - 32);
  scene.lines = {"16,4," + across + ",12",
                 "16," + std::to_string(height - 16) + "," + across + ",12"};
  return scene;
}

// The payloads of the segments of `marker` before the first scan, one after another.
std::string ReadSegments(const std::string& jpeg, uint8_t marker) {
  // Walks from segment to segment, starting after the 2-byte start marker. Payloads are joined, so
  // two quantisation tables in one segment or in two give the same string.
  std::string found;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const auto code = static_cast<uint8_t>(jpeg[at + 1]);
    // Stops at the start of the scan: the coded data behind it has no length field to step over.
    if (code == 0xDA) break;
    const size_t length =
        static_cast<uint8_t>(jpeg[at + 2]) * 256u + static_cast<uint8_t>(jpeg[at + 3]);
    if (code == marker) found += jpeg.substr(at + 4, length - 2);
    // The length counts its own two bytes but not the marker, hence 2 + length to the next marker
    // and length - 2 for the payload.
    at += 2 + length;
  }
  return found;
}

// Whether a pixel lies within `reach` pixels of an ink pixel, across and down.
bool NearInk(const JpegScene& scene, int32_t x, int32_t y, int32_t reach) {
  // Searches a square, not a disc, since JPEG blocks are square to the axes. A reach of 0 would
  // look at the pixel itself.
  for (int32_t dy = -reach; dy <= reach; ++dy) {
    for (int32_t dx = -reach; dx <= reach; ++dx) {
      const int32_t nx = x + dx;
      const int32_t ny = y + dy;
      // The bounds come first in the condition, so the ink is never read outside the picture.
      if (nx >= 0 && ny >= 0 && nx < scene.width && ny < scene.height &&
          scene.ink[static_cast<size_t>(ny * scene.width + nx)]) {
        return true;
      }
    }
  }
  return false;
}

// A JPEG photo that stays as stored keeps its own coding: its tables, its chroma sampling,
// and every block the ink does not reach, so that away from the letters the result decodes to
// the photo exactly; the letters themselves come out in their ink.
TEST(Retouch, KeepsTheJpegPhotosOwnBlocksAwayFromTheInk) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    JpegCoding coding;
  };
  // Covers the ways a JPEG can be laid out. The progressive case at 101 × 251 ends in the middle
  // of an MCU on both sides, so its edge blocks hold more than the picture shows.
  const Case cases[] = {
      {"4:2:0", 96, 256, {}},
      {"4:4:4", 96, 256, {1, 1}},
      {"4:2:2, progressive, of no whole MCUs", 101, 251, {2, 1, true}},
      {"4:4:0 with restart markers", 96, 256, {1, 2, false, 1}},
      {"4:1:1", 100, 256, {4, 1}},
      {"4:2:2 with a restart every 5 MCUs", 96, 256, {2, 1, false, 0, 5}},
      {"Huffman tables made for the photo", 96, 256, {2, 2, false, 0, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegScene scene = MakeJpegScene(c.width, c.height);
    const std::string photo = EncodeJpeg(c.width, c.height, scene.photo, 95, c.coding);
    const PaintRun paint =
        Paint({{"f.jpg", photo}, {"m.bmp", MakeMask(c.width, c.height, scene.ink)}},
              {"--paint", "m.bmp", "--line", scene.lines[0], "--line", scene.lines[1], "f.jpg",
               "out.jpg"},
              "out.jpg");
    EXPECT_EQ(0, paint.run.status);
    EXPECT_EQ("", paint.run.err);
    EXPECT_EQ("out.jpg: " + std::to_string(c.width) + " × " + std::to_string(c.height) +
                  " Pixel, Textfarbe #FFFFFF, #000000\n",
              paint.run.out);
    EXPECT_EQ(ReadSampling(photo), ReadSampling(paint.output));
    // Marker 0xDB holds the quantisation tables. With other tables the kept blocks would decode
    // differently, so this and the sampling must match first.
    EXPECT_EQ(ReadSegments(photo, 0xDB), ReadSegments(paint.output, 0xDB)) << "its own tables";
    // Both files go through the same decoder, so blocks that were carried over unchanged give
    // equal pixels, and the comparison below can be exact although JPEG is lossy.
    const Rgb8 before = ReadJpeg(photo);
    const Rgb8 after = ReadJpeg(paint.output);
    ASSERT_EQ(c.width, after.width);
    ASSERT_EQ(c.height, after.height);
    int32_t kept = 0;
    double ink_error = 0;
    int32_t ink_pixels = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        const size_t i = static_cast<size_t>(y * c.width + x);
        if (scene.ink[i]) {
          // The upper line lies on the dark half and gets white, the lower one on the light half
          // and gets black, so every channel is meant to be 255 or 0.
          const uint8_t want = y < c.height / 2 ? 255 : 0;
          ink_error += std::abs(after.pixels[i].red - want) +
                       std::abs(after.pixels[i].green - want) +
                       std::abs(after.pixels[i].blue - want);
          ++ink_pixels;
        }
        // An MCU is 32 pixels at most; its colour reaches a pixel further.
        if (NearInk(scene, x, y, 33)) continue;
        ++kept;
        ASSERT_EQ(before.pixels[i], after.pixels[i]) << x << "," << y;
      }
    }
    // Guards the test itself: if nearly all pixels were skipped, the exact comparison would prove
    // little. At 96 × 256 rows 47 to 208 are beyond reach of both lines, 162 * 96 = 15552 pixels
    // against a limit of 4915.
    EXPECT_GT(kept, c.width * c.height / 5) << "much of the photo lies away from the letters";
    // The letters are coded anew with the photo's own tables and sampling, which blurs their
    // edges, so the bound is a mean of 24 steps and not an exact match.
    EXPECT_LT(ink_error / (3.0 * ink_pixels), 24.0) << "the letters in their ink";
  }
}

// Where the photo must change as a whole, where letters in colour would lose it to the photo's
// chroma sampling, or where the photo's own tables would keep too little of a small photo
// around much paint, the painted photo is encoded whole at quality 95 with full chroma;
// everywhere else the photo's own tables stay.
TEST(Retouch, EncodesThePhotoWholeWhereItsBlocksCannotStay) {
  const JpegScene scene = MakeJpegScene(96, 256);
  const std::string photo = EncodeJpeg(96, 256, scene.photo, 95);
  const std::string full = EncodeJpeg(96, 256, scene.photo, 95, {1, 1});
  const std::string profile = std::string("\xFF\xE2\x00\x10ICC_PROFILE\0\x01\x01", 18);
  const std::string mask = MakeMask(96, 256, scene.ink);
  // The mask must have the size of the prepared photo, and --max-width 48 takes 96 × 256 to 48 ×
  // 128.
  const std::string small = MakeMask(48, 128, std::vector<bool>(48 * 128, false));
  struct Case {
    const char* name;
    std::string photo;
    std::vector<std::string> options;
    bool kept;  // the photo's own tables and sampling
  };
  // The cases come in pairs that differ in one thing, such as red ink on subsampled and on full
  // chroma. Grey, black and white carry no colour that subsampling could lose. Orientation 3 turns
  // by half, so the size and with it the mask still fit.
  const Case cases[] = {
      {"as stored, black and white ink", photo, {}, true},
      {"an outline in grey", photo, {"--outline", "grey"}, true},
      {"ink in colour on subsampled chroma", photo, {"--ink", "red"}, false},
      {"an outline in colour on subsampled chroma", photo, {"--outline", "red:1"}, false},
      {"ink in colour on full chroma", full, {"--ink", "red"}, true},
      {"turned by its EXIF", AddJpegExif(photo, MakeExifOrientation(3, false)), {}, false},
      {"--no-rotate keeps it as stored",
       AddJpegExif(photo, MakeExifOrientation(3, false)),
       {"--no-rotate"},
       true},
      {"reduced", photo, {"--max-width", "48"}, false},
      {"a colour profile", photo.substr(0, 2) + profile + photo.substr(2), {}, false},
      {"a colour profile left alone",
       photo.substr(0, 2) + profile + photo.substr(2),
       {"--no-colour-management"},
       true},
      {"much paint at coarse tables", EncodeJpeg(96, 256, scene.photo, 50), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reduced = c.options.size() == 2 && c.options[0] == "--max-width";
    std::vector<std::string> args = {"--paint", "m.bmp", "--line", "16,4,64,12"};
    // The same box at half the scale, to match the reduced photo.
    if (reduced) args = {"--paint", "m.bmp", "--line", "8,2,32,6"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"f.jpg", "out.jpg"});
    const PaintRun paint =
        Paint({{"f.jpg", c.photo}, {"m.bmp", reduced ? small : mask}}, args, "out.jpg");
    EXPECT_EQ(0, paint.run.status) << paint.run.err;
    if (c.kept) {
      EXPECT_EQ(ReadSampling(c.photo), ReadSampling(paint.output));
      EXPECT_EQ(ReadSegments(c.photo, 0xDB), ReadSegments(paint.output, 0xDB));
    } else {
      EXPECT_EQ(std::string("\x11\x11\x11"), ReadSampling(paint.output));
      // libjpeg derives its standard tables from the quality alone, so a tiny black picture coded
      // at 95 gives the tables that any photo coded at 95 would have.
      EXPECT_EQ(ReadSegments(EncodeJpeg(8, 8, std::vector<Colour>(64), 95, {1, 1}), 0xDB),
                ReadSegments(paint.output, 0xDB))
          << "quality 95";
    }
  }
  // A photo first tried in its own blocks and then encoded whole warns once, as it would have.
  const PaintRun weak =
      Paint({{"f.jpg", EncodeJpeg(96, 256, scene.photo, 50)}, {"m.bmp", mask}},
            {"--paint", "m.bmp", "--line", "16,4,64,12", "--ink", "black", "f.jpg", "out.jpg"},
            "out.jpg");
  EXPECT_EQ(0, weak.run.status);
  EXPECT_EQ(
      0u, weak.run.err.find("quorvant-picture: Warnung: die obere Zeile in #000000 hebt sich kaum"))
      << weak.run.err;
  EXPECT_EQ(1, std::count(weak.run.err.begin(), weak.run.err.end(), '\n')) << weak.run.err;
}

// A JPEG photo painted in place is refused in the words, and in the order, of the photo decoded
// whole (a PNG result always takes that way), and nothing is written.
TEST(Retouch, RefusesAsThePhotoDecodedWholeDoes) {
  // The same cut photo is tried with a JPEG and a PNG result, and both must give the same message,
  // so the way a result is made does not show in its errors.
  const JpegScene scene = MakeJpegScene();
  const std::string photo = EncodeJpeg(96, 128, scene.photo, 85);
  const std::string e = "quorvant-picture: Fehler: ";
  const std::string cut_short =
      e + "\"f.jpg\": JPEG: die Datei endet zu früh (libjpeg: Premature end of JPEG file)\n";
  struct Case {
    const char* name;
    std::string photo;
    std::string out;
    std::string err;
  };
  // In the third case two things are wrong: the output is the mask, and the photo is cut short.
  // The photo's error must be the one reported.
  const Case cases[] = {
      {"photo cut short, JPEG result", photo.substr(0, photo.size() / 2), "out.jpg", cut_short},
      {"photo cut short, PNG result", photo.substr(0, photo.size() / 2), "out.png", cut_short},
      {"photo cut short, and the output the mask", photo.substr(0, photo.size() / 2), "m.bmp",
       cut_short},
      {"mask of another size", photo, "out.jpg",
       e + "die MASKE \"m.bmp\" hat 95 × 128 Pixel, das FOTO \"f.jpg\" aber 96 × 128\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    // The expected message decides the mask: only the case that complains about the mask's size
    // gets one that is 95 wide instead of 96.
    const std::string mask = c.err.find("MASKE") != std::string::npos
                                 ? MakeMask(95, 128, std::vector<bool>(95 * 128, false))
                                 : MakeMask(96, 128, scene.ink);
    const Files files = {{"f.jpg", c.photo}, {"m.bmp", mask}};
    WriteFiles(directory, files);
    const PictureRun run =
        RunPicture(directory, {"--paint", "m.bmp", "--line", "16,4,64,12", "f.jpg", c.out});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(c.err, run.err);
    // Compares names and contents, which covers the case where the output named is the mask
    // itself: it must still hold its old bytes.
    EXPECT_EQ(files, ListFiles(directory));
    RemoveWhenPassed(directory);
  }
}

}  // namespace
