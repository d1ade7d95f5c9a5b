/*
 * Turns a palette bitmap into the bytes of a PNG or JPEG file, wholly in memory. The PNG keeps
 * indices and palette as they are, whereas the JPEG looks each index up in the palette and is fed
 * RGB one row at a time. Both read image.indices as rows of width bytes without padding, the first
 * row being the top one.
 */
#include "card/convert.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace {

void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* into = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  into->insert(into->end(), data, data + length);
}

// Given because libpng, left without a flush function, falls back on one that takes the io pointer
// for a FILE*, and here it is a vector.
void FlushNothing(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodePalettePng(const ClassicBitmap& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error in a libpng call below jumps back here and ends in an empty result. The null checks
  // stand first because png_jmpbuf needs a valid png.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPngBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  for (size_t i = 0; i < image.palette.size(); ++i) {
    palette[i] = {image.palette[i].red, image.palette[i].green, image.palette[i].blue};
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

std::vector<uint8_t> EncodeJpeg(const ClassicBitmap& image, int quality) {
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
  // Has to follow jpeg_set_defaults, which would put its own sampling factors back.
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
      const Rgb colour = image.palette[indices[x]];
      row[3 * static_cast<size_t>(x)] = colour.red;
      row[3 * static_cast<size_t>(x) + 1] = colour.green;
      row[3 * static_cast<size_t>(x) + 2] = colour.blue;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&jpeg, rows, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  // buffer and size describe the whole file only after jpeg_finish_compress. The library allocates
  // this memory and jpeg_destroy_compress leaves it alone, so it is freed by hand once copied.
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}
