// HEIF and AVIF as phones store them, encoded here by libheif itself where it has an encoder
// for the format: the picture comes out with its colours where they were.
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoders.h"

namespace fs = std::filesystem;

namespace {

constexpr Colour Quarters[4] = {{220, 40, 40}, {40, 200, 40}, {40, 40, 220}, {230, 230, 60}};

heif_error KeepBytes(heif_context*, const void* data, size_t size, void* into) {
  static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// A 64 × 48 picture of four coloured quarters.
std::string EncodeQuarters(heif_compression_format format) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  std::string bytes;
  EXPECT_EQ(heif_error_Ok, heif_context_get_encoder_for_format(context, format, &encoder).code);
  heif_encoder_set_lossy_quality(encoder, 90);
  EXPECT_EQ(
      heif_error_Ok,
      heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code);
  heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Colour c = Quarters[(y < 24 ? 0 : 2) + (x < 32 ? 0 : 1)];
      uint8_t* p = plane + y * stride + x * 3;
      p[0] = c.red, p[1] = c.green, p[2] = c.blue;
    }
  }
  EXPECT_EQ(heif_error_Ok,
            heif_context_encode_image(context, image, encoder, nullptr, &handle).code);
  heif_writer writer{1, KeepBytes};
  EXPECT_EQ(heif_error_Ok, heif_context_write(context, &writer, &bytes).code);
  heif_image_handle_release(handle);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return bytes;
}

// The same, encoded in a child process: the encoders keep memory to the end, which the leak
// check would count against this test.
std::string EncodeQuartersApart(heif_compression_format format) {
  const fs::path file = MakeRunDirectory() / "encoded";
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream(file, std::ios::binary) << EncodeQuarters(format);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(0, status);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  fs::remove_all(file.parent_path().parent_path());
  return bytes.str();
}

struct HeifCase {
  const char* name;
  heif_compression_format format;
};

class Heif : public testing::TestWithParam<HeifCase> {};

TEST_P(Heif, ReadsWhatLibheifEncodes) {
  const HeifCase& c = GetParam();
  if (heif_have_encoder_for_format(c.format) == 0) {
    GTEST_SKIP() << "libheif has no encoder for " << c.name
                 << " here, so no file of that kind can be made to read";
  }
  const std::string input = EncodeQuartersApart(c.format);
  ASSERT_FALSE(input.empty());
  const fs::path directory = MakeRunDirectory();
  std::ofstream(directory / "in", std::ios::binary) << input;
  const PictureRun run = RunPicture(directory, {"in", "out.bmp"});
  ASSERT_EQ(0, run.status) << run.err;
  const std::string report = "out.bmp: 64 × 48 Pixel, ";
  EXPECT_EQ(report, run.out.substr(0, report.size()));
  std::ifstream in(directory / "out.bmp", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const Classic picture = DecodeClassic(bytes.str());
  ASSERT_EQ(64, picture.width);
  const std::vector<Colour> colours = picture.Colours();
  const std::pair<int, int> middles[4] = {{16, 12}, {48, 12}, {16, 36}, {48, 36}};
  for (int q = 0; q < 4; ++q) {
    const Colour got = colours[static_cast<size_t>(middles[q].second * 64 + middles[q].first)];
    const Colour want = Quarters[q];
    EXPECT_NEAR(want.red, got.red, 12) << "quarter " << q;
    EXPECT_NEAR(want.green, got.green, 12) << "quarter " << q;
    EXPECT_NEAR(want.blue, got.blue, 12) << "quarter " << q;
  }
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

INSTANTIATE_TEST_SUITE_P(Formats, Heif,
                         testing::Values(HeifCase{"heic", heif_compression_HEVC},
                                         HeifCase{"avif", heif_compression_AV1}),
                         [](const testing::TestParamInfo<HeifCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
