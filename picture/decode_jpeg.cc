// JPEG through libjpeg. Its errors leave by a long jump, so the calls sit in small procedures
// that hold no object with a destructor, and the buffers they fill belong to the caller.
// A warning (such as data that ends too soon) counts as an error: a damaged file gives no
// picture rather than a grey patch.

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/picture.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// Progressive files may repeat scans without end; real ones have a few dozen at most.
constexpr int LargestScanCount = 500;

// Far more pixels per byte than any encoder reaches, even for a picture of one flat colour.
constexpr int64_t JpegPixelsPerByte = 4096;

struct JpegFault {
  jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this record
  std::jmp_buf jump;
  // The reason, in German: libjpeg's own words come after it as a detail.
  char message[2 * JMSG_LENGTH_MAX];
};

[[noreturn]] void LeaveOnJpegError(j_common_ptr info) {
  auto* fault = reinterpret_cast<JpegFault*>(info->err);
  char english[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, english);
  {
    const std::string german = TranslateLibraryMessage("libjpeg", english);
    std::snprintf(fault->message, sizeof fault->message, "%s", german.c_str());
  }  // the text is gone before the jump, which runs no destructor
  std::longjmp(fault->jump, 1);
}

void TreatJpegWarning(j_common_ptr info, int level) {
  if (level < 0) LeaveOnJpegError(info);  // level -1 is a warning; the others are trace output
}

void WatchJpegScans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > LargestScanCount) {
    auto* fault = reinterpret_cast<JpegFault*>(info->err);
    std::snprintf(fault->message, sizeof fault->message, "mehr als %d Scans", LargestScanCount);
    std::longjmp(fault->jump, 1);
  }
}

bool StartJpeg(jpeg_decompress_struct* info, JpegFault* fault, jpeg_progress_mgr* progress,
               std::span<const uint8_t> bytes) {
  if (setjmp(fault->jump) != 0) return false;
  jpeg_create_decompress(info);
  // Set only now: creating the decompressor clears every field but the error manager.
  info->progress = progress;
  jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(info, TRUE);
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  return true;
}

bool ReadJpegRows(jpeg_decompress_struct* info, JpegFault* fault, uint8_t* pixels,
                  size_t row_bytes) {
  if (setjmp(fault->jump) != 0) return false;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = pixels + info->output_scanline * row_bytes;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

uint8_t FromCmyk(uint32_t ink, uint32_t black, bool inverted) {
  // Adobe's files store the four values inverted, others as printed.
  return inverted ? static_cast<uint8_t>((ink * black + 127) / 255)
                  : static_cast<uint8_t>(((255 - ink) * (255 - black) + 127) / 255);
}

}  // namespace

DecodeResult DecodeJpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  DecodeResult result;
  jpeg_decompress_struct info{};
  JpegFault fault{};
  info.err = jpeg_std_error(&fault.manager);
  fault.manager.error_exit = LeaveOnJpegError;
  fault.manager.emit_message = TreatJpegWarning;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = WatchJpegScans;

  std::vector<uint8_t> pixels;
  size_t components = 3;
  bool inverted = false;
  bool read = StartJpeg(&info, &fault, &progress, bytes);
  if (read) {
    std::string size_error = CheckPictureSize(info.image_width, info.image_height, limits);
    // A block of 8 × 8 pixels takes at least a few bits; a file far smaller than its pixels
    // could honestly fill is a bomb.
    if (size_error.empty() && int64_t{info.image_width} * info.image_height >
                                  static_cast<int64_t>(bytes.size()) * JpegPixelsPerByte) {
      size_error = "die Datei (" + std::to_string(bytes.size()) + " Byte) kann keine " +
                   std::to_string(int64_t{info.image_width} * info.image_height) +
                   " Pixel enthalten";
    }
    if (!size_error.empty()) {
      jpeg_destroy_decompress(&info);
      result.error = "JPEG: " + size_error;
      return result;
    }
    components = info.out_color_space == JCS_CMYK ? 4 : 3;
    inverted = info.saw_Adobe_marker != 0;
    pixels.resize(size_t{info.image_width} * info.image_height * components);
    read = ReadJpegRows(&info, &fault, pixels.data(), size_t{info.image_width} * components);
  }
  const int32_t width = static_cast<int32_t>(info.image_width);
  const int32_t height = static_cast<int32_t>(info.image_height);
  jpeg_destroy_decompress(&info);
  if (!read) {
    result.error = std::string("JPEG: ") + fault.message;
    return result;
  }
  Picture& picture = result.picture;
  picture.width = width;
  picture.height = height;
  if (components == 3) {
    picture.rgb = std::move(pixels);
    return result;
  }
  const size_t count = pixels.size() / 4;
  picture.rgb.resize(count * 3);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* cmyk = &pixels[i * 4];
    for (size_t c = 0; c < 3; ++c) picture.rgb[i * 3 + c] = FromCmyk(cmyk[c], cmyk[3], inverted);
  }
  return result;
}
