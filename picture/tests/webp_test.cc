// WebP as desktop wallpapers and the web ship it: lossless and lossy, with alpha laid over the
// background, turned by its EXIF chunk, and reduced by the decoder itself.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoders.h"

namespace fs = std::filesystem;

namespace {

// Red and blue differ by 380 summed over the channels, far above the largest tolerance used below,
// 24, so swapped halves cannot pass.
constexpr Colour Red{220, 30, 30}, Blue{30, 30, 220}, White{255, 255, 255};

// Left half red and opaque, right half blue with `right_alpha`.
std::vector<uint8_t> MakeHalves(int32_t width, int32_t height, uint8_t right_alpha) {
  std::vector<uint8_t> rgba;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      const Colour c = left ? Red : Blue;
      // Both branches must be uint8_t: a plain 255 would make the result int, which a braced list
      // of bytes refuses as narrowing.
      rgba.insert(rgba.end(), {c.red, c.green, c.blue, left ? uint8_t{255} : right_alpha});
    }
  }
  return rgba;
}

std::string EncodeWebp(int32_t width, int32_t height, const std::vector<uint8_t>& rgba,
                       bool lossless) {
  uint8_t* out = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out)
                               : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 90, &out);
  EXPECT_NE(0u, size);
  std::string bytes(reinterpret_cast<char*>(out), size);
  // The encoder allocated the buffer, so libwebp must release it, after the copy.
  WebPFree(out);
  return bytes;
}

// A simple (lossless, opaque) WebP file moved into the extended format with an EXIF chunk.
std::string AddWebpExif(const std::string& simple, int32_t width, int32_t height,
                        const std::string& tiff) {
  std::string chunks = "VP8X";
  // The payload is 10 bytes: one of flags, three reserved, and three each for width and height.
  PutLittleEndian(chunks, 10, 4);
  chunks += '\x08';  // an EXIF chunk follows
  chunks += std::string(3, '\0');
  // The canvas size is stored less one, so 32 × 16 is written as 31 and 15.
  PutLittleEndian(chunks, static_cast<uint64_t>(width - 1), 3);
  PutLittleEndian(chunks, static_cast<uint64_t>(height - 1), 3);
  // Skips the 12 bytes of the simple file's own RIFF, size and WEBP fields.
  chunks += simple.substr(12);  // the image chunk
  chunks += "EXIF";
  // The size leaves out the padding byte that follows a payload of odd length.
  PutLittleEndian(chunks, tiff.size(), 4);
  chunks += tiff + std::string(tiff.size() % 2, '\0');
  std::string file = "RIFF";
  // The RIFF size counts everything after itself, hence 4 more for WEBP.
  PutLittleEndian(file, chunks.size() + 4, 4);
  return file + "WEBP" + chunks;
}

struct Result {
  PictureRun run;
  Classic picture;
};

// Runs the converter with `options` ahead of the two file names and decodes what it wrote. A
// function that returns a value cannot use ASSERT, so failures are only recorded here, and a
// caller must check HasFailure before relying on the pixels.
Result Convert(const std::string& input, std::vector<std::string> options = {}) {
  const fs::path directory = MakeRunDirectory();
  std::ofstream(directory / "in.webp", std::ios::binary) << input;
  options.insert(options.end(), {"in.webp", "out.bmp"});
  Result result{RunPicture(directory, options), {}};
  EXPECT_EQ(0, result.run.status) << result.run.err;
  std::ifstream in(directory / "out.bmp", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  result.picture = DecodeClassic(bytes.str());
  if (!testing::Test::HasFailure()) fs::remove_all(directory.parent_path());
  return result;
}

int Distance(Colour a, Colour b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

TEST(Webp, ReadsLosslessAndLossyWithAlphaOverTheBackground) {
  struct Case {
    const char* name;
    bool lossless;
    uint8_t right_alpha;
    std::vector<std::string> options;
    Colour left, right;  // what the middle of each half must show
    int tolerance;       // summed over the three channels
  };
  // Blue at alpha 128 over black gives 30 * 128 / 255 = 15 and 220 * 128 / 255 = 110; the
  // tolerance of 3 there allows one step of rounding per channel. The lossy cases get 24.
  const Case cases[] = {
      {"lossless opaque", true, 255, {}, Red, Blue, 0},
      {"lossless transparent over white", true, 0, {}, Red, White, 0},
      {"lossless transparent over a colour",
       true,
       0,
       {"--background", "#204060"},
       Red,
       {0x20, 0x40, 0x60},
       0},
      {"lossless half transparent", true, 128, {"--background=black"}, Red, {15, 15, 110}, 3},
      {"lossy opaque", false, 255, {}, Red, Blue, 24},
      {"lossy transparent over a colour",
       false,
       0,
       {"--background", "gelb"},
       Red,
       {255, 255, 0},
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result got =
        Convert(EncodeWebp(32, 16, MakeHalves(32, 16, c.right_alpha), c.lossless), c.options);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(32, got.picture.width);
    ASSERT_EQ(16, got.picture.height);
    const std::string report = "out.bmp: 32 × 16 Pixel, ";
    EXPECT_EQ(report, got.run.out.substr(0, report.size()));
    const std::vector<Colour> colours = got.picture.Colours();
    // Columns 6 and 25 lie well away from the edge at 16, where lossy coding can mix the two
    // colours.
    for (int32_t y : {2, 8, 13}) {
      EXPECT_LE(Distance(c.left, colours[static_cast<size_t>(y * 32 + 6)]), c.tolerance);
      EXPECT_LE(Distance(c.right, colours[static_cast<size_t>(y * 32 + 25)]), c.tolerance);
    }
  }
}

TEST(Webp, TurnsByItsExifChunkAndReducesWhileDecoding) {
  const std::string simple = EncodeWebp(32, 16, MakeHalves(32, 16, 255), true);
  // Orientation 3 is a half turn, so the size stays 32 × 16 while the halves change places.
  const std::string turned = AddWebpExif(simple, 32, 16, MakeExifOrientation(3, false));
  const Result half_round = Convert(turned);
  ASSERT_FALSE(HasFailure());
  const std::vector<Colour> colours = half_round.picture.Colours();
  EXPECT_EQ(Blue, colours[8 * 32 + 3]) << "the right half is now on the left";
  EXPECT_EQ(Red, colours[8 * 32 + 28]);
  EXPECT_EQ(Red, Convert(turned, {"--no-rotate"}).picture.Colours()[8 * 32 + 3]);

  // A quarter of the width takes the height along, 16 to 4; the halves then meet at column 4,
  // between the columns 1 and 6 read below.
  const Result reduced = Convert(simple, {"--max-width", "8"});
  ASSERT_FALSE(HasFailure());
  const std::string report = "out.bmp: 8 × 4 Pixel (verkleinert von 32 × 16), ";
  EXPECT_EQ(report, reduced.run.out.substr(0, report.size()));
  EXPECT_LE(Distance(Red, reduced.picture.Colours()[2 * 8 + 1]), 6);
  EXPECT_LE(Distance(Blue, reduced.picture.Colours()[2 * 8 + 6]), 6);
}

TEST(Webp, RefusesADamagedFileClearly) {
  const std::string good = EncodeWebp(32, 16, MakeHalves(32, 16, 255), true);
  struct Case {
    const char* name;
    std::string input;
  };
  std::string flipped = good;
  // Starting at byte 30 leaves the RIFF header and the chunk header, 20 bytes together, intact, so
  // the damage lies in the image data and not in what marks the file as WebP.
  for (size_t i = 30; i < flipped.size(); i += 3) flipped[i] = static_cast<char>(~flipped[i]);
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"only the header", good.substr(0, 16)},
      {"bits flipped", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path directory = MakeRunDirectory();
    std::ofstream(directory / "in.webp", std::ios::binary) << c.input;
    const PictureRun run = RunPicture(directory, {"in.webp", "out.bmp"});
    // A refusal means status 1, a message naming file and format, and no output left behind.
    EXPECT_EQ(1, run.status);
    const std::string start = "quorvant-picture: Fehler: \"in.webp\": WebP: ";
    EXPECT_EQ(start, run.err.substr(0, start.size())) << run.err;
    EXPECT_FALSE(fs::exists(directory / "out.bmp"));
    if (!HasFailure()) fs::remove_all(directory.parent_path());
  }
}

}  // namespace
