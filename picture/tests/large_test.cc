// Photos far larger than the card: memory follows the output, not the input, so a picture
// that a whole decode could not hold is prepared within a small address space, and the output
// keeps a limit whose message names the options that reduce it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoders.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// A `width` × `height` JPEG of four coloured quarters, written row by row to `path`, so that
// the test itself never holds the picture.
// With `graded`, each quarter shades across the picture, so that it has far more than 255
// colours and is reduced.
void WriteQuartersJpeg(const fs::path& path, int32_t width, int32_t height, bool graded = false) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  while (info.next_scanline < info.image_height) {
    const bool top = info.next_scanline < info.image_height / 2;
    for (int32_t x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      uint8_t* p = &row[static_cast<size_t>(x) * 3];
      p[0] = left ? 230 : 20;
      p[1] = top ? 200 : 40;
      p[2] = left == top ? 30 : 210;
      if (graded) {
        p[0] = static_cast<uint8_t>(p[0] / 2 + x * 100 / width);
        p[1] = static_cast<uint8_t>(p[1] / 2 + info.next_scanline * 100 / info.image_height);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

std::string ReadOutput(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// 8192 × 8192 is 2^26 pixels: held whole, its pixels alone take 192 MiB, more than the whole
// address space this run is given. Reduced while read, it needs little beyond the output.
TEST(Large, PreparesAPhotoLargerThanItsAddressSpaceCouldHold) {
  const fs::path directory = MakeRunDirectory();
  WriteQuartersJpeg(directory / "photo.jpg", 8192, 8192);
  ASSERT_FALSE(HasFailure());
  RunPlan plan = MakeRunPlan(UNSANITIZED_PICTURE_TOOL_PATH, directory,
                             {"--max-width", "600", "photo.jpg", "card.bmp"});
  plan.base_environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  plan.wrapper = {"prlimit", "--as=" + std::to_string(128 << 20), "--"};
  const PictureRun run = RunOne(plan);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  const std::string report = "card.bmp: 600 × 600 Pixel (verkleinert von 8192 × 8192), ";
  EXPECT_EQ(report, run.out.substr(0, report.size()));
  const Classic card = DecodeClassic(ReadOutput(directory / "card.bmp"));
  ASSERT_EQ(600, card.width);
  const std::vector<Colour> colours = card.Colours();
  const Colour top_left = colours[150 * 600 + 150];
  const Colour bottom_right = colours[450 * 600 + 450];
  EXPECT_NEAR(230, top_left.red, 8);
  EXPECT_NEAR(200, top_left.green, 8);
  EXPECT_NEAR(30, top_left.blue, 8);
  EXPECT_NEAR(20, bottom_right.red, 8);
  EXPECT_NEAR(40, bottom_right.green, 8);
  EXPECT_NEAR(30, bottom_right.blue, 8);
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

// An ordinary photo of 12 MP within an address space of 1 GiB (ulimit -v): the threads are
// the program's own, as many as fit, and no OpenMP team of libimagequant starts beside them.
TEST(QuorvantPictureLarge, PreparesATwelveMegapixelPhotoWithinOneGibibyte) {
  const fs::path directory = MakeRunDirectory();
  WriteQuartersJpeg(directory / "photo.jpg", 4000, 3000, true);
  ASSERT_FALSE(HasFailure());
  for (const char* threads : {"8", "64"}) {
    SCOPED_TRACE(threads);
    RunPlan plan = MakeRunPlan(UNSANITIZED_PICTURE_TOOL_PATH, directory,
                               {"--threads", threads, "photo.jpg", "card.bmp"});
    plan.base_environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    plan.wrapper = {"prlimit", "--as=" + std::to_string(int64_t{1} << 30), "--"};
    plan.deadline_seconds = 120;
    const PictureRun run = RunOne(plan);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ("card.bmp: 4000 × 3000 Pixel, 255 Farben (reduziert, gerastert), Textfarbe #000000\n",
              run.out);
  }
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

// Without --max-width the output would be as large as the photo; the message says what to do,
// and no file is written.
TEST(Large, RefusesAnOutputBeyondTheLimitNamingTheOption) {
  const fs::path directory = MakeRunDirectory();
  WriteQuartersJpeg(directory / "photo.jpg", 9000, 8000);
  ASSERT_FALSE(HasFailure());
  const PictureRun run = RunPicture(directory, {"photo.jpg", "card.bmp"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "quorvant-picture: Fehler: \"photo.jpg\": JPEG: das Ergebnis hätte 9000 × 8000 Pixel, mehr "
      "als die 67108864 Pixel, die quorvant-picture schreibt; --max-width oder --max-height "
      "verkleinert es\n",
      run.err);
  EXPECT_EQ("", run.out);
  EXPECT_FALSE(fs::exists(directory / "card.bmp"));
  const PictureRun reduced =
      RunPicture(directory, {"--max-height", "400", "photo.jpg", "card.bmp"});
  EXPECT_EQ(0, reduced.status) << reduced.err;
  const std::string report = "card.bmp: 450 × 400 Pixel (verkleinert von 9000 × 8000), ";
  EXPECT_EQ(report, reduced.out.substr(0, report.size()));
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

}  // namespace
