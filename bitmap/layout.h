// The 8-bit bitmap as the tool understands it: pixel data at a fixed offset, rows bottom-up,
// each padded to a multiple of four bytes. Nothing of a header is trusted beyond this.
#pragma once

#include <cstdint>
#include <string_view>

// Width and height as a bitmap's information header stores them, signed, untested.
struct BitmapSize {
  int32_t width = 0;
  int32_t height = 0;
};

// 14-byte file header, 40-byte information header, 256 palette entries of 4 bytes.
inline constexpr int64_t PixelDataOffset = 1078;

// The words that name this layout, in every message of the tool and its companions that states
// it.
inline constexpr std::string_view ClassicLayoutWords =
    "klassischen Aufbau (8 Bit, unkomprimiert, Bilddaten ab Byte 1078)";

// The largest 1-based byte position a file operation can address (position 1 is the first byte).
inline constexpr int64_t LastFilePosition = INT32_MAX;

// Bytes per stored row of a bitmap `width` pixels wide: the width rounded up to a multiple of 4.
constexpr int64_t RowStride(int64_t width) { return (width + 3) / 4 * 4; }

// The position of the pixel in 1-based column `column` of 1-based stored row `row`.
constexpr int64_t PixelPosition(int64_t width, int64_t row, int64_t column) {
  return PixelDataOffset + (row - 1) * RowStride(width) + column;
}
