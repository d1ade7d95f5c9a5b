#include "picture/jpeg_fault.h"

#include <array>
#include <string>
#include <string_view>

// After jpeglib.h, which it extends.
#include <jerror.h>

namespace {

// Progressive files may repeat scans without end; real ones have a few dozen at most. Each
// scan passes over the blocks of its components, at most all of the picture's, and those are
// bounded by the memory a progressive file may take: so is the work of every scan.
constexpr int LargestScanCount = 100;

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

}  // namespace

void WatchJpegReading(JpegFault& fault, jpeg_progress_mgr& progress) {
  jpeg_std_error(&fault.manager);
  fault.manager.error_exit = LeaveOnJpegError;
  fault.manager.emit_message = TreatJpegWarning;
  progress.progress_monitor = WatchJpegScans;
}

void WatchJpegWriting(JpegFault& fault) {
  jpeg_std_error(&fault.manager);
  fault.manager.error_exit = LeaveOnJpegError;
}

// Segments "ICC_PROFILE\0", each holding its place and the count of pieces before its part of
// the profile.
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
