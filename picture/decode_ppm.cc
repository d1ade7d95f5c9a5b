// Binary PPM (P6) with a largest value of 255: what quorvant-picture writes for a true-colour
// picture. The header's numbers are read digit by digit with a bound, and the size is checked
// against the limits and the file's length before any pixel memory is taken.
#include <cstdint>
#include <string>

#include "picture/picture.h"

namespace {

// Larger than any side or largest value a decoder takes; below 2^32, as CheckPictureSize needs.
constexpr int64_t LargestHeaderNumber = UINT32_MAX;

StoredPicture Fail(std::string text) {
  StoredPicture result;
  result.error = "PPM: " + std::move(text);
  return result;
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Skips blanks and comments ("#" to the end of the line) before a number.
void SkipBlanks(std::span<const uint8_t> bytes, size_t& at) {
  while (at < bytes.size()) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (IsBlank(bytes[at])) {
      ++at;
    } else {
      return;
    }
  }
}

// A header number after blanks; -1 when there is none or it is larger than any picture.
int64_t ReadHeaderNumber(std::span<const uint8_t> bytes, size_t& at) {
  SkipBlanks(bytes, at);
  int64_t value = 0;
  const size_t start = at;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
    value = value * 10 + (bytes[at] - '0');
    if (value > LargestHeaderNumber) return -1;
    ++at;
  }
  return at == start ? -1 : value;
}

}  // namespace

StoredPicture DecodePpm(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  size_t at = 2;  // after "P6"
  const int64_t width = ReadHeaderNumber(bytes, at);
  const int64_t height = ReadHeaderNumber(bytes, at);
  const int64_t largest = ReadHeaderNumber(bytes, at);
  // Exactly one blank ends the header; the pixels follow.
  if (width < 0 || height < 0 || largest < 0 || at >= bytes.size() || !IsBlank(bytes[at])) {
    return Fail("der Kopf ist unvollständig oder beschädigt");
  }
  ++at;
  if (largest != 255) {
    return Fail("Höchstwert " + std::to_string(largest) + " wird nicht unterstützt (nur 255)");
  }
  if (std::string error = CheckPictureSize(width, height, request.limits); !error.empty()) {
    return Fail(error);
  }
  const size_t pixel_bytes = static_cast<size_t>(width * height * 3);
  if (bytes.size() - at < pixel_bytes) return Fail("die Datei endet zu früh");
  StoredPicture stored;
  stored.stored_width = static_cast<int32_t>(width);
  stored.stored_height = static_cast<int32_t>(height);
  stored.picture.width = stored.stored_width;
  stored.picture.height = stored.stored_height;
  stored.picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + pixel_bytes));
  return stored;
}
