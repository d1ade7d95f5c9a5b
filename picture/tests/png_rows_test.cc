// Every row format of PNG, reduced while it is read: grey and palette rows of up to 8 bits are
// turned into colours by the decoder itself, a byte of pixels at a time for a large reduction,
// and must give exactly what libpng's own expansion gives (read here from the same picture
// interlaced, which is held whole and expanded by libpng), reduced the same way.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "picture/reduce.h"

namespace {

struct PngFormat {
  std::string name;
  int colour_type = PNG_COLOR_TYPE_GRAY;
  int depth = 8;
  int palette_entries = 0;  // fewer than 2^depth leaves indices past the palette
  int transparent = 0;      // palette: entries with alpha; grey: 1 makes one value transparent
};

void PrintTo(const PngFormat& format, std::ostream* out) { *out << format.name; }

void IgnoreWarning(png_structp, png_const_charp) {}

void AppendPngBytes(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

int ChannelsOf(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

// Areas of values that change every few pixels in both directions, single-pixel detail, and
// every value of the format.
uint32_t SampleAt(int32_t x, int32_t y, int channel, uint32_t largest) {
  if (y % 50 < 3) return static_cast<uint32_t>(x + channel) % (largest + 1);
  const auto value = static_cast<uint32_t>((x / 7) * 5 + (y / 11) * 3 + channel * 17 + x % 2);
  return value % (largest + 1);
}

std::string EncodeFormat(const PngFormat& format, int32_t width, int32_t height, bool interlaced) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  png_set_benign_errors(png, 1);  // indices past a short palette are written as they are
  if (setjmp(png_jmpbuf(png)) != 0) {
    ADD_FAILURE() << "libpng could not write " << format.name;
    png_destroy_write_struct(&png, &info);
    return "";
  }
  png_set_write_fn(png, &bytes, AppendPngBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               format.depth, format.colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(static_cast<size_t>(format.palette_entries));
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {static_cast<png_byte>(i * 37 + 5), static_cast<png_byte>(255 - i * 11),
                  static_cast<png_byte>(i * i)};
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), format.palette_entries);
  std::vector<png_byte> alphas(static_cast<size_t>(format.transparent));
  for (size_t i = 0; i < alphas.size(); ++i) alphas[i] = static_cast<png_byte>(i * 90);
  png_color_16 transparent_grey{};
  transparent_grey.gray = static_cast<png_uint_16>((1 << format.depth) / 3);
  if (format.transparent > 0) {
    if (format.colour_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, alphas.data(), format.transparent, nullptr);
    } else {
      png_set_tRNS(png, info, nullptr, 0, &transparent_grey);
    }
  }
  png_write_info(png, info);
  const int channels = ChannelsOf(format.colour_type);
  const auto largest = static_cast<uint32_t>((1 << format.depth) - 1);
  const size_t row_bytes = (static_cast<size_t>(width) * channels * format.depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(height),
                                          std::vector<png_byte>(row_bytes, 0));
  for (int32_t y = 0; y < height; ++y) {
    png_byte* row = rows[static_cast<size_t>(y)].data();
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t value = SampleAt(x, y, c, largest);
        const size_t sample = static_cast<size_t>(x) * channels + c;
        if (format.depth == 16) {
          row[sample * 2] = static_cast<png_byte>(value >> 8);
          row[sample * 2 + 1] = static_cast<png_byte>(value);
        } else {
          const size_t bit = sample * format.depth;
          row[bit / 8] |= static_cast<png_byte>(value << (8 - format.depth - bit % 8));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

std::span<const uint8_t> AsBytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

class QuorvantPicturePngRows : public testing::TestWithParam<PngFormat> {};

TEST_P(QuorvantPicturePngRows, ReduceWhileReadAsLibpngExpandsThem) {
  const PngFormat& format = GetParam();
  // Sides that no box or byte divides.
  constexpr int32_t Width = 403, Height = 397;
  DecodeRequest request;
  request.background = {10, 200, 30};
  const DecodeResult whole =
      DecodePicture(AsBytes(EncodeFormat(format, Width, Height, true)), request);
  ASSERT_EQ("", whole.error);
  ASSERT_EQ(Width, whole.picture.width);
  const std::string rows = EncodeFormat(format, Width, Height, false);
  const DecodeResult full = DecodePicture(AsBytes(rows), request);
  ASSERT_EQ("", full.error);
  EXPECT_EQ(whole.picture.rgb, full.picture.rgb) << "the colours of the rows as stored";
  // A reduction by 40, whose boxes hold whole bytes, and one by 6, whose boxes of three pixels
  // (or two for 4-bit rows) do not.
  for (int32_t to_width : {10, 67}) {
    SCOPED_TRACE(to_width);
    request.max_width = to_width;
    const DecodeResult reduced = DecodePicture(AsBytes(rows), request);
    ASSERT_EQ("", reduced.error);
    ASSERT_EQ(to_width, reduced.picture.width);
    const bool packed = format.depth <= 8 && (format.colour_type == PNG_COLOR_TYPE_GRAY ||
                                              format.colour_type == PNG_COLOR_TYPE_PALETTE);
    const int32_t factor = ChooseBoxFactor(Width, Height, to_width, reduced.picture.height,
                                           packed ? 8 / format.depth : 1);
    EXPECT_LE(2, factor);
    BoxReducer reducer = StartBoxReducing(Width, Height, to_width, reduced.picture.height, factor);
    for (int32_t y = 0; y < Height; ++y) {
      TakeBoxRow(reducer, &whole.picture.rgb[static_cast<size_t>(y) * Width * 3]);
    }
    EXPECT_EQ(FinishBoxReducing(reducer).rgb, reduced.picture.rgb);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, QuorvantPicturePngRows,
    testing::Values(
        PngFormat{"grey_1", PNG_COLOR_TYPE_GRAY, 1}, PngFormat{"grey_2", PNG_COLOR_TYPE_GRAY, 2},
        PngFormat{"grey_4", PNG_COLOR_TYPE_GRAY, 4}, PngFormat{"grey_8", PNG_COLOR_TYPE_GRAY, 8},
        PngFormat{"grey_16", PNG_COLOR_TYPE_GRAY, 16},
        PngFormat{"grey_1_transparent", PNG_COLOR_TYPE_GRAY, 1, 0, 1},
        PngFormat{"grey_4_transparent", PNG_COLOR_TYPE_GRAY, 4, 0, 1},
        PngFormat{"grey_8_transparent", PNG_COLOR_TYPE_GRAY, 8, 0, 1},
        PngFormat{"palette_1", PNG_COLOR_TYPE_PALETTE, 1, 2},
        PngFormat{"palette_2_transparent", PNG_COLOR_TYPE_PALETTE, 2, 4, 3},
        PngFormat{"palette_4_short", PNG_COLOR_TYPE_PALETTE, 4, 11, 5},
        PngFormat{"palette_8", PNG_COLOR_TYPE_PALETTE, 8, 256},
        PngFormat{"palette_8_short_transparent", PNG_COLOR_TYPE_PALETTE, 8, 200, 3},
        PngFormat{"grey_alpha_8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        PngFormat{"grey_alpha_16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        PngFormat{"rgb_8", PNG_COLOR_TYPE_RGB, 8}, PngFormat{"rgb_16", PNG_COLOR_TYPE_RGB, 16},
        PngFormat{"rgba_8", PNG_COLOR_TYPE_RGB_ALPHA, 8}),
    [](const auto& row) { return row.param.name; });

}  // namespace
