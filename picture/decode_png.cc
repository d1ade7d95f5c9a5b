// PNG through libpng, row by row, so that a large picture is reduced while it is read and only
// the output is held. libpng turns grey, palette, 16-bit and transparent rows alike into
// 8-bit RGBA here. Its errors leave by a long jump, so the calls sit in small procedures that
// hold no object with a destructor, and the buffers they fill belong to the caller.
// Interlaced pictures arrive in passes over the whole picture, so they are held whole.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "picture/orientation.h"
#include "picture/picture.h"
#include "picture/reduce.h"

namespace {

// Deflate packs at most 1032 bytes into one, and a byte holds at most 8 pixels: a file far
// smaller than that for its pixels is a bomb.
constexpr int64_t PngPixelsPerByte = 1032 * 8;

struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const uint8_t> bytes;
  size_t at = 0;  // the next byte libpng reads
  char message[256] = "";
  bool own_message = false;  // the message is this decoder's, not libpng's English
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool interlaced = false;
  Orientation orientation = Upright;
};

[[noreturn]] void LeaveOnPngError(png_structp png, png_const_charp text) {
  auto* reading = static_cast<PngReading*>(png_get_error_ptr(png));
  std::snprintf(reading->message, sizeof reading->message, "%s", text);
  png_longjmp(png, 1);
}

// Leaves with a message of this decoder's own, in German already.
[[noreturn]] void LeaveWithOwnMessage(png_structp png, PngReading* reading, const char* text) {
  reading->own_message = true;
  png_error(png, text);
}

std::string DescribePngFault(const PngReading& reading) {
  return reading.own_message ? std::string(reading.message)
                             : TranslateLibraryMessage("libpng", reading.message);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

void ReadPngBytes(png_structp png, png_bytep into, size_t count) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  if (count > reading->bytes.size() - reading->at) {
    LeaveWithOwnMessage(png, reading, "die Datei endet zu früh");
  }
  std::memcpy(into, reading->bytes.data() + reading->at, count);
  reading->at += count;
}

bool StartPng(PngReading* reading) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  png_structp png = reading->png;
  png_set_read_fn(png, reading, ReadPngBytes);
  // The sides are judged by the program's own limits, with its own words.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, reading->info);
  reading->width = png_get_image_width(png, reading->info);
  reading->height = png_get_image_height(png, reading->info);
  reading->interlaced = png_get_interlace_type(png, reading->info) != PNG_INTERLACE_NONE;
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, reading->info, &exif_size, &exif) != 0 && exif != nullptr) {
    reading->orientation = ReadExifOrientation({exif, exif_size});
  }
  return true;
}

// Asks libpng for 8-bit RGBA rows, once the size is known to be within bounds: libpng takes
// its row buffers here.
bool PreparePngRows(PngReading* reading) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  png_structp png = reading->png;
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha already
  png_set_interlace_handling(png);
  png_read_update_info(png, reading->info);
  if (png_get_rowbytes(png, reading->info) != size_t{reading->width} * 4) {
    LeaveWithOwnMessage(png, reading, "unerwartete Zeilenlänge");
  }
  return true;
}

bool ReadPngRows(PngReading* reading, RowReducer* reducer, uint8_t* rgba, uint8_t* rgb,
                 Backdrop under) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  for (png_uint_32 y = 0; y < reading->height; ++y) {
    png_read_row(reading->png, rgba, nullptr);
    LayRgbaOver(rgba, rgb, reading->width, under);
    TakeRow(*reducer, rgb);
  }
  png_read_end(reading->png, nullptr);
  return true;
}

bool ReadPngPasses(PngReading* reading, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  png_read_image(reading->png, rows);
  png_read_end(reading->png, nullptr);
  return true;
}

// The end chunk, which libpng does not insist on: without it the file has been cut short,
// even when all image data happens to be there.
bool HasEndChunk(std::span<const uint8_t> bytes) {
  static constexpr uint8_t End[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return std::search(bytes.begin(), bytes.end(), std::begin(End), std::end(End)) != bytes.end();
}

// Reads the rows of a started picture into a reducer to the planned size; "" or the reason.
std::string ReadPngPicture(PngReading& reading, const DecodeRequest& request, Picture& picture) {
  const size_t width = reading.width;
  const ReductionPlan plan =
      reading.interlaced
          ? ReductionPlan{0, 0, CheckPictureSize(reading.width, reading.height, request.limits)}
          : PlanReduction(reading.width, reading.height, reading.orientation, request);
  if (!plan.error.empty()) return plan.error;
  const int64_t pixels = int64_t{reading.width} * reading.height;
  if (pixels > static_cast<int64_t>(reading.bytes.size()) * PngPixelsPerByte) {
    return "die Datei (" + std::to_string(reading.bytes.size()) + " Byte) kann keine " +
           std::to_string(pixels) + " Pixel enthalten";
  }
  if (!reading.interlaced) {
    if (!PreparePngRows(&reading)) return DescribePngFault(reading);
    RowReducer reducer =
        StartReducing(static_cast<int32_t>(reading.width), static_cast<int32_t>(reading.height),
                      plan.width, plan.height);
    std::vector<uint8_t> rgba(width * 4);
    std::vector<uint8_t> rgb(width * 3);
    if (!ReadPngRows(&reading, &reducer, rgba.data(), rgb.data(), request.background)) {
      return DescribePngFault(reading);
    }
    picture = FinishReducing(reducer);
    return "";
  }
  if (!PreparePngRows(&reading)) return DescribePngFault(reading);
  std::vector<uint8_t> rgba(width * 4 * reading.height);
  std::vector<png_bytep> rows(reading.height);
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = &rgba[y * width * 4];
  if (!ReadPngPasses(&reading, rows.data())) return DescribePngFault(reading);
  picture.width = static_cast<int32_t>(reading.width);
  picture.height = static_cast<int32_t>(reading.height);
  picture.rgb.resize(width * 3 * reading.height);
  LayRgbaOver(rgba.data(), picture.rgb.data(), width * reading.height, request.background);
  return "";
}

}  // namespace

StoredPicture DecodePng(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  StoredPicture stored;
  if (!HasEndChunk(bytes)) {
    stored.error = "PNG: die Datei endet vor dem IEND-Block";
    return stored;
  }
  PngReading reading;
  reading.bytes = bytes;
  reading.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, LeaveOnPngError, IgnorePngWarning);
  if (reading.png != nullptr) reading.info = png_create_info_struct(reading.png);
  if (reading.info == nullptr) {
    png_destroy_read_struct(&reading.png, nullptr, nullptr);
    stored.error = "PNG: kein Speicher für den Dekoder";
    return stored;
  }
  std::string error = StartPng(&reading) ? ReadPngPicture(reading, request, stored.picture)
                                         : DescribePngFault(reading);
  png_destroy_read_struct(&reading.png, &reading.info, nullptr);
  if (!error.empty()) {
    stored.picture = {};
    stored.error = "PNG: " + error;
    return stored;
  }
  stored.stored_width = static_cast<int32_t>(reading.width);
  stored.stored_height = static_cast<int32_t>(reading.height);
  stored.orientation = reading.orientation;
  return stored;
}
