#include "card/convert.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace {

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

uint16_t Read16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* into = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  into->insert(into->end(), data, data + length);
}

void FlushNothing(png_structp) {}

}  // namespace

std::optional<PaletteImage> DecodePaletteBmp(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const uint32_t pixel_offset = Read32(bytes, 10);
  const uint32_t header_size = Read32(bytes, 14);
  const auto width = static_cast<int32_t>(Read32(bytes, 18));
  const auto stored_height = static_cast<int32_t>(Read32(bytes, 22));
  if (header_size < 40 || Read16(bytes, 28) != 8 || Read32(bytes, 30) != 0) return std::nullopt;
  if (width <= 0 || stored_height == 0 || stored_height == INT32_MIN) return std::nullopt;
  const uint32_t colours = Read32(bytes, 46) == 0 ? 256 : Read32(bytes, 46);
  const bool bottom_up = stored_height > 0;
  const int64_t height = bottom_up ? stored_height : -int64_t{stored_height};
  const int64_t stride = (int64_t{width} + 3) / 4 * 4;
  const uint64_t palette_at = 14 + uint64_t{header_size};
  if (colours > 256 || palette_at + 4 * uint64_t{colours} > bytes.size() ||
      uint64_t{pixel_offset} + static_cast<uint64_t>(stride * height) > bytes.size()) {
    return std::nullopt;
  }
  PaletteImage image;
  image.width = width;
  image.height = static_cast<int32_t>(height);
  image.palette.assign(3 * 256, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    const size_t entry = palette_at + 4 * size_t{i};
    image.palette[3 * i] = bytes[entry + 2];  // stored blue, green, red
    image.palette[3 * i + 1] = bytes[entry + 1];
    image.palette[3 * i + 2] = bytes[entry];
  }
  image.indices.resize(static_cast<size_t>(int64_t{width} * height));
  for (int64_t row = 0; row < height; ++row) {
    const int64_t stored_row = bottom_up ? height - 1 - row : row;
    const auto from =
        bytes.begin() + static_cast<std::ptrdiff_t>(pixel_offset + stored_row * stride);
    std::copy(from, from + width, image.indices.begin() + static_cast<std::ptrdiff_t>(row * width));
  }
  return image;
}

std::vector<uint8_t> EncodePalettePng(const PaletteImage& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPngBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2]};
  }
  png_set_PLTE(png, info, palette, 256);
  // Palette pictures pack best unfiltered.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int32_t row = 0; row < image.height; ++row) {
    png_write_row(
        png, image.indices.data() + static_cast<size_t>(row) * static_cast<size_t>(image.width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> EncodeJpeg(const PaletteImage& image, int quality) {
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &buffer, &size);
  jpeg.image_width = static_cast<JDIMENSION>(image.width);
  jpeg.image_height = static_cast<JDIMENSION>(image.height);
  jpeg.input_components = 3;
  jpeg.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, quality, TRUE);
  for (int c = 0; c < 3; ++c) {
    jpeg.comp_info[c].h_samp_factor = 1;
    jpeg.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&jpeg, TRUE);
  std::vector<uint8_t> row(3 * static_cast<size_t>(image.width));
  while (jpeg.next_scanline < jpeg.image_height) {
    const uint8_t* indices =
        image.indices.data() + size_t{jpeg.next_scanline} * static_cast<size_t>(image.width);
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* colour = &image.palette[3 * size_t{indices[x]}];
      std::copy(colour, colour + 3, row.begin() + 3 * x);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&jpeg, rows, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}
