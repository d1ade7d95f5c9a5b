/*
 * Decodes UTF-8 into code points in one pass; a single malformed sequence discards everything
 * decoded before it, while empty text gives an empty vector.
 */
#include "text/utf8.h"

#include <cstdint>

std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> points;
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<uint8_t>(text[at]);
    size_t length = 0;
    char32_t point = 0;
    char32_t smallest = 0;  // below this the sequence is an overlong form
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1Fu;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0Fu;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07u;
      smallest = 0x10000;
    } else {
      return std::nullopt;  // a continuation byte in lead position, C0, C1 or F5 to FF
    }
    // Must come before the loop, which reads text[at + i] with no bounds check of its own.
    if (text.size() - at < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<uint8_t>(text[at + i]);
      if ((next & 0xC0u) != 0x80u) return std::nullopt;
      // For C3 9F the lead leaves 3, then 3 << 6 | 1F gives DF.
      point = point << 6 | (next & 0x3Fu);
    }
    // The lead byte can't rule these out: E0 80 80 comes to 0, F4 90 80 80 to 110000.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back(point);
    at += length;
  }
  return points;
}
