// JPEG through libjpeg (jpeg_fault.h); the buffers its calls fill belong to the caller. A large
// picture is decoded at a half, a quarter or an eighth by libjpeg itself and reduced row by row
// from there, so only the output is held. A progressive file is held whole by libjpeg, as
// coefficients, so its memory is bounded: a file that needs more is refused before libjpeg
// takes it.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/jpeg_fault.h"
#include "picture/orientation.h"
#include "picture/picture.h"
#include "picture/reduce.h"

namespace {

bool StartJpeg(jpeg_decompress_struct* info, JpegFault* fault, jpeg_progress_mgr* progress,
               std::span<const uint8_t> bytes, int64_t max_memory) {
  if (setjmp(fault->jump) != 0) return false;
  jpeg_create_decompress(info);
  // Set only now: creating the decompressor clears every field but the error manager.
  info->progress = progress;
  info->mem->max_memory_to_use = static_cast<long>(max_memory);
  jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(info, TRUE);
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  return true;
}

// The smallest of libjpeg's own reductions that still gives at least `width` × `height`.
void ChooseJpegScale(jpeg_decompress_struct* info, int32_t width, int32_t height) {
  info->scale_num = 1;
  for (unsigned denominator : {8u, 4u, 2u, 1u}) {
    info->scale_denom = denominator;
    jpeg_calc_output_dimensions(info);
    if (info->output_width >= static_cast<JDIMENSION>(width) &&
        info->output_height >= static_cast<JDIMENSION>(height)) {
      return;
    }
  }
}

uint8_t FromCmyk(uint32_t ink, uint32_t black, bool inverted) {
  // Adobe's files store the four values inverted, others as printed.
  return inverted ? static_cast<uint8_t>((ink * black + 127) / 255)
                  : static_cast<uint8_t>(((255 - ink) * (255 - black) + 127) / 255);
}

bool ReadJpegRows(jpeg_decompress_struct* info, JpegFault* fault, RowReducer* reducer, uint8_t* row,
                  uint8_t* rgb) {
  if (setjmp(fault->jump) != 0) return false;
  jpeg_start_decompress(info);
  const bool cmyk = info->out_color_space == JCS_CMYK;
  const bool inverted = info->saw_Adobe_marker != 0;
  while (info->output_scanline < info->output_height) {
    // A row kept as it is goes straight into the picture.
    uint8_t* in_place = cmyk ? nullptr : FindRowInPlace(*reducer);
    JSAMPROW into = in_place != nullptr ? in_place : row;
    jpeg_read_scanlines(info, &into, 1);
    if (in_place != nullptr) {
      TakeRowInPlace(*reducer);
      continue;
    }
    if (!cmyk) {
      TakeRow(*reducer, row);
      continue;
    }
    for (size_t x = 0; x < info->output_width; ++x) {
      const uint8_t* p = &row[x * 4];
      for (size_t c = 0; c < 3; ++c) rgb[x * 3 + c] = FromCmyk(p[c], p[3], inverted);
    }
    TakeRow(*reducer, rgb);
  }
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

StoredPicture DecodeJpeg(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  StoredPicture stored;
  jpeg_decompress_struct info{};
  JpegFault fault{};
  jpeg_progress_mgr progress{};
  WatchJpegReading(fault, progress);
  info.err = &fault.manager;

  bool read = StartJpeg(&info, &fault, &progress, bytes, request.limits.max_jpeg_memory);
  if (read) {
    stored.orientation = ReadExifOrientation(bytes);
    if (request.manage_colour) stored.colour = ReadJpegProfile(bytes);
    ReductionPlan plan =
        PlanReduction(info.image_width, info.image_height, stored.orientation, request);
    // A block of 8 × 8 pixels takes at least a few bits.
    if (plan.error.empty() && int64_t{info.image_width} * info.image_height >
                                  static_cast<int64_t>(bytes.size()) * JpegPixelsPerByte) {
      plan.error = "die Datei (" + std::to_string(bytes.size()) + " Byte) kann keine " +
                   std::to_string(int64_t{info.image_width} * info.image_height) +
                   " Pixel enthalten";
    }
    if (!plan.error.empty()) {
      jpeg_destroy_decompress(&info);
      stored.error = "JPEG: " + plan.error;
      return stored;
    }
    if (request.size_only) {
      stored.stored_width = static_cast<int32_t>(info.image_width);
      stored.stored_height = static_cast<int32_t>(info.image_height);
      jpeg_destroy_decompress(&info);
      return stored;
    }
    ChooseJpegScale(&info, plan.width, plan.height);
    RowReducer reducer =
        StartReducing(static_cast<int32_t>(info.output_width),
                      static_cast<int32_t>(info.output_height), plan.width, plan.height);
    std::vector<uint8_t> row(size_t{info.output_width} * 4);
    std::vector<uint8_t> rgb(size_t{info.output_width} * 3);
    read = ReadJpegRows(&info, &fault, &reducer, row.data(), rgb.data());
    stored.picture = FinishReducing(reducer);
  }
  stored.stored_width = static_cast<int32_t>(info.image_width);
  stored.stored_height = static_cast<int32_t>(info.image_height);
  jpeg_destroy_decompress(&info);
  if (!read) {
    stored.picture = {};
    stored.error = std::string("JPEG: ") + fault.message;
  }
  return stored;
}
