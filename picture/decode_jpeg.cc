// JPEG through libjpeg. Its errors leave by a long jump, so the calls sit in small procedures
// that hold no object with a destructor, and the buffers they fill belong to the caller.
// A warning (such as data that ends too soon) counts as an error: a damaged file gives no
// picture rather than a grey patch. A large picture is decoded at a half, a quarter or an
// eighth by libjpeg itself and reduced row by row from there, so only the output is held.
// A progressive file is held whole by libjpeg, as coefficients, so its memory is bounded: a
// file that needs more is refused before libjpeg takes it.

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "picture/orientation.h"
#include "picture/picture.h"
#include "picture/reduce.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h, which it extends.
#include <jerror.h>

namespace {

// Progressive files may repeat scans without end; real ones have a few dozen at most. Each
// scan passes over the blocks of its components, at most all of the picture's, and those are
// bounded by the memory a progressive file may take: so is the work of every scan.
constexpr int LargestScanCount = 100;

// Far more pixels per byte than any encoder reaches, even for a picture of one flat colour.
constexpr int64_t JpegPixelsPerByte = 4096;

struct JpegFault {
  jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this record
  std::jmp_buf jump;
  // The reason, in German: libjpeg's own words come after it as a detail.
  char message[2 * JMSG_LENGTH_MAX];
};

// A picture held whole (the coefficients of a progressive file) that needs more memory than
// it may take: libjpeg would go on to a backing store on disk, which it has none of.
void DescribeWholePictureRefusal(j_common_ptr info, JpegFault* fault) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  std::snprintf(
      fault->message, sizeof fault->message,
      "%s von %u × %u Pixel hält beim Lesen das ganze Bild und bräuchte dafür mehr "
      "als die %ld MiB Arbeitsspeicher, die quorvant-picture einem solchen Bild gibt",
      decompress->progressive_mode ? "ein progressives JPEG" : "ein JPEG in mehreren Scans",
      decompress->image_width, decompress->image_height, info->mem->max_memory_to_use >> 20);
}

[[noreturn]] void LeaveOnJpegError(j_common_ptr info) {
  auto* fault = reinterpret_cast<JpegFault*>(info->err);
  if (info->err->msg_code == JERR_NO_BACKING_STORE) {
    DescribeWholePictureRefusal(info, fault);
    std::longjmp(fault->jump, 1);
  }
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

// The ICC profile of APP2 segments "ICC_PROFILE\0", each holding its place and the count of
// pieces before its part of the profile, read from the segments before the first scan.
ColourSource ReadJpegProfile(std::span<const uint8_t> bytes) {
  ColourSource colour;
  constexpr std::string_view Tag{"ICC_PROFILE\0", 12};
  std::array<std::span<const uint8_t>, 256> pieces{};
  int count = 0;
  size_t total = 0;
  size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the first scan, or the end
    const size_t length = size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length < 2 || at + 2 + length > bytes.size()) break;
    const std::span<const uint8_t> segment = bytes.subspan(at + 4, length - 2);
    at += 2 + length;
    if (marker != 0xE2 || segment.size() < Tag.size() + 2 ||
        std::string_view(reinterpret_cast<const char*>(segment.data()), Tag.size()) != Tag) {
      continue;
    }
    const int place = segment[Tag.size()];
    const int of = segment[Tag.size() + 1];
    if (place == 0 || place > of || (count != 0 && of != count) ||
        !pieces[static_cast<size_t>(place)].empty()) {
      colour.broken = true;
      return colour;
    }
    count = of;
    pieces[static_cast<size_t>(place)] = segment.subspan(Tag.size() + 2);
    total += pieces[static_cast<size_t>(place)].size();
  }
  if (count == 0) return colour;
  if (total > LargestColourProfile) {
    colour.oversized = total;
    return colour;
  }
  for (int place = 1; place <= count; ++place) {
    const std::span<const uint8_t> piece = pieces[static_cast<size_t>(place)];
    if (piece.empty()) {
      colour.broken = true;
      colour.profile.clear();
      return colour;
    }
    colour.profile.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  }
  return colour;
}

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
  info.err = jpeg_std_error(&fault.manager);
  fault.manager.error_exit = LeaveOnJpegError;
  fault.manager.emit_message = TreatJpegWarning;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = WatchJpegScans;

  bool read = StartJpeg(&info, &fault, &progress, bytes, request.limits.max_jpeg_memory);
  if (read) {
    stored.orientation = ReadExifOrientation(bytes);
    if (request.manage_colour) stored.colour = ReadJpegProfile(bytes);
    ReductionPlan plan =
        PlanReduction(info.image_width, info.image_height, stored.orientation, request);
    // A block of 8 × 8 pixels takes at least a few bits; a file far smaller than its pixels
    // could honestly fill is a bomb.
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
