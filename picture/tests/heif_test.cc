// HEIF and AVIF as phones store them, encoded here by libheif itself where it has an encoder
// for the format: the picture comes out with its colours where they were.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "encoders.h"

namespace fs = std::filesystem;

namespace {

constexpr Colour Quarters[4] = {{220, 40, 40}, {40, 200, 40}, {40, 40, 220}, {230, 230, 60}};

heif_error KeepBytes(heif_context*, const void* data, size_t size, void* into) {
  static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// How a picture's colours are described in its colour box; nothing: no box.
using ColourTag = std::function<void(heif_image*, heif_encoding_options*)>;

// A 64 × 48 picture of four coloured quarters.
std::string EncodeQuarters(heif_compression_format format, const ColourTag& tag) {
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
  heif_encoding_options* options = heif_encoding_options_alloc();
  if (tag) tag(image, options);
  EXPECT_EQ(heif_error_Ok,
            heif_context_encode_image(context, image, encoder, options, &handle).code);
  heif_encoding_options_free(options);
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
std::string EncodeQuartersApart(heif_compression_format format, const ColourTag& tag = {}) {
  const fs::path file = MakeRunDirectory() / "encoded";
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream(file, std::ios::binary) << EncodeQuarters(format, tag);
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

void ExpectNear(Colour want, Colour got, int tolerance, size_t quarter) {
  EXPECT_NEAR(want.red, got.red, tolerance) << "quarter " << quarter;
  EXPECT_NEAR(want.green, got.green, tolerance) << "quarter " << quarter;
  EXPECT_NEAR(want.blue, got.blue, tolerance) << "quarter " << quarter;
}

// The colours in the middle of each quarter of what quorvant-picture prepares from `input`.
std::vector<Colour> PrepareQuarters(const std::string& input,
                                    std::vector<std::string> options = {}) {
  const fs::path directory = MakeRunDirectory();
  std::ofstream(directory / "in", std::ios::binary) << input;
  options.insert(options.end(), {"in", "out.bmp"});
  const PictureRun run = RunPicture(directory, options);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  const std::string report = "out.bmp: 64 × 48 Pixel, ";
  EXPECT_EQ(report, run.out.substr(0, report.size()));
  std::ifstream in(directory / "out.bmp", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const Classic picture = DecodeClassic(bytes.str());
  EXPECT_EQ(64, picture.width);
  std::vector<Colour> middles;
  if (picture.width != 64) return std::vector<Colour>(4);
  const std::vector<Colour> colours = picture.Colours();
  for (const auto& [x, y] : {std::pair{16, 12}, {48, 12}, {16, 36}, {48, 36}}) {
    middles.push_back(colours[static_cast<size_t>(y * 64 + x)]);
  }
  fs::remove_all(directory.parent_path());
  return middles;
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
  const std::vector<Colour> got = PrepareQuarters(input);
  for (size_t q = 0; q < 4; ++q) ExpectNear(Quarters[q], got[q], 12, q);
}

// Colours as a colour box describes them come out as sRGB shows them: an nclx box with Display
// P3's primaries, as phones store their photos, and an embedded ICC profile. Without colour
// management they come through as stored.
TEST_P(Heif, ConvertsItsColourBoxToSrgb) {
  const HeifCase& c = GetParam();
  if (heif_have_encoder_for_format(c.format) == 0) {
    GTEST_SKIP() << "libheif has no encoder for " << c.name << " here";
  }
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE display_p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsCIExyYTRIPLE adobe_like{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  // sRGB's curve, as Little CMS describes it (parametric type 4).
  const double srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  struct Case {
    const char* name;
    ColourTag tag;
    const cmsCIExyYTRIPLE* primaries;
    cmsToneCurve* curve;
  };
  const Case cases[] = {
      {"nclx, Display P3",
       [](heif_image* image, heif_encoding_options* options) {
         static heif_color_profile_nclx nclx{};
         nclx.version = 1;
         nclx.color_primaries = heif_color_primaries_SMPTE_EG_432_1;
         nclx.transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
         nclx.matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
         nclx.full_range_flag = 1;
         heif_image_set_nclx_color_profile(image, &nclx);
         // Written as given, not left out where a viewer of one system would misread it.
         options->output_nclx_profile = &nclx;
         options->macOS_compatibility_workaround_no_nclx_profile = 0;
       },
       &display_p3, cmsBuildParametricToneCurve(nullptr, 4, srgb_curve)},
      {"ICC profile", {}, &adobe_like, cmsBuildGamma(nullptr, 2.2)},
  };
  for (const Case& tagged : cases) {
    SCOPED_TRACE(tagged.name);
    cmsToneCurve* curves[3] = {tagged.curve, tagged.curve, tagged.curve};
    cmsHPROFILE source = cmsCreateRGBProfile(&white, tagged.primaries, curves);
    ColourTag tag = tagged.tag;
    if (!tag) {
      cmsUInt32Number size = 0;
      cmsSaveProfileToMem(source, nullptr, &size);
      std::string profile(size, '\0');
      cmsSaveProfileToMem(source, profile.data(), &size);
      tag = [profile](heif_image* image, heif_encoding_options*) {
        heif_image_set_raw_color_profile(image, "prof", profile.data(), profile.size());
      };
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    Colour wanted[4] = {};
    cmsDoTransform(transform, Quarters, wanted, 4);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    cmsFreeToneCurve(tagged.curve);
    // The fixture shows the fault: the conversion moves a quarter well beyond the tolerance.
    int moved = 0;
    for (size_t q = 0; q < 4; ++q) {
      moved = std::max({moved, std::abs(wanted[q].red - Quarters[q].red),
                        std::abs(wanted[q].green - Quarters[q].green),
                        std::abs(wanted[q].blue - Quarters[q].blue)});
    }
    EXPECT_GT(moved, 24);
    const std::string input = EncodeQuartersApart(c.format, tag);
    EXPECT_FALSE(input.empty());
    const std::vector<Colour> managed = PrepareQuarters(input);
    const std::vector<Colour> stored = PrepareQuarters(input, {"--no-colour-management"});
    for (size_t q = 0; q < 4; ++q) {
      ExpectNear(wanted[q], managed[q], 12, q);
      ExpectNear(Quarters[q], stored[q], 12, q);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Heif,
                         testing::Values(HeifCase{"heic", heif_compression_HEVC},
                                         HeifCase{"avif", heif_compression_AV1}),
                         [](const testing::TestParamInfo<HeifCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
