// The classic 8-bit layout that the stamping tool reads, written from a palette and indices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/layout.h"

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One palette index per pixel, rows top-down as the companions compute them.
struct ClassicBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::array<Rgb, 256> palette{};
  std::vector<uint8_t> indices;  // width * height, rows top-down
};

// The whole file: a 14-byte file header, a 40-byte information header with every field filled
// in, exactly 256 palette entries, pixel data at PixelDataOffset, rows bottom-up, each padded
// with zero bytes to RowStride.
std::string EncodeClassicBitmap(const ClassicBitmap& bitmap);

// A picture of one index throughout, `width` × `height`, as EncodeClassicBitmap would give it
// but in pieces: the start of the file (headers and palette), then `row` (padded) `rows` times,
// so that the file is never held whole.
struct FilledClassicBitmap {
  std::string start;
  std::string row;
  int32_t rows = 0;
};
FilledClassicBitmap EncodeFilledClassicBitmap(int32_t width, int32_t height,
                                              const std::array<Rgb, 256>& palette, uint8_t index);

// The bytes CheckClassicLayout looks at: the file header and the information header.
inline constexpr size_t ClassicHeaderBytes = 54;

// Why the stamping tool cannot stamp a picture that begins with `start` (up to
// ClassicHeaderBytes) and is `length` bytes long, or "" when it can: "BM", 8 bits per pixel,
// uncompressed, the pixel data at PixelDataOffset, rows bottom-up, and every row in the file.
// The tool itself reads only the width and the height and trusts the rest.
std::string CheckClassicLayout(std::string_view start, int64_t length);

// Width and height as the information header gives them.
BitmapSize ReadHeaderSize(std::string_view start);

// The palette and indices of a whole file in the classic layout (what CheckClassicLayout
// accepts, as the tool leaves its output); nullopt for any other file.
std::optional<ClassicBitmap> DecodeClassicBitmap(std::string_view bytes);

// Rows [top, bottom) (top-down) of such a file read in place, as they are stored, in bytes that
// must outlive the record.
struct ClassicRows {
  int32_t width = 0;
  int32_t height = 0;
  std::array<Rgb, 256> palette{};
  const uint8_t* pixels = nullptr;  // the rows held as stored, the lowest (bottom - 1) first
  int64_t stride = 0;               // bytes from one stored row to the next
  int32_t top = 0;
  int32_t bottom = 0;
};
// None of its rows yet, from the first PixelDataOffset bytes (or all there are) of a file of
// `length` bytes; nullopt for a file not in the classic layout.
std::optional<ClassicRows> ViewClassicHeader(std::string_view start, int64_t length);

// The indices of row `y` (0 the top, from `rows.top` to below `rows.bottom`), `rows.width` of
// them.
inline const uint8_t* FindClassicRow(const ClassicRows& rows, int32_t y) {
  return rows.pixels + (int64_t{rows.bottom} - 1 - y) * rows.stride;
}
