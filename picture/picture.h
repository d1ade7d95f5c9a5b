// The picture as every stage of quorvant-picture sees it: true colour, top row first, three
// bytes per pixel (red, green, blue). Transparency is already laid over white by the decoders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top-down, no padding
};

// How much a decoder may allocate: a file whose header claims more is refused before any pixel
// memory is taken. The program's own limit is generous; the fuzzer passes a smaller one.
struct DecodeLimits {
  int64_t max_pixels = int64_t{1} << 26;
};

// A decoded picture, or the reason there is none. `error` is a German sentence without a
// trailing full stop, empty when `picture` holds the result.
struct DecodeResult {
  Picture picture;
  std::string error;
};

// Finds the format from the first bytes (PNG, JPEG or BMP) and decodes the whole file held in
// `bytes`. Never reads outside `bytes`, whatever the file claims.
DecodeResult DecodePicture(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

DecodeResult DecodeBmp(std::span<const uint8_t> bytes, const DecodeLimits& limits);
DecodeResult DecodePng(std::span<const uint8_t> bytes, const DecodeLimits& limits);
DecodeResult DecodeJpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits);

// A decoding library's (English) message as a German sentence, the library's words kept behind
// it as a detail: "die Datei endet zu früh (libjpeg: Premature end of JPEG file)".
std::string TranslateLibraryMessage(const std::string& library, const std::string& message);

// The error text for a header that claims more pixels than `limits` allow, or "" when it fits.
std::string CheckPictureSize(int64_t width, int64_t height, const DecodeLimits& limits);

// The index of the first byte of pixel (x, y) in rows `width` pixels wide, three bytes each.
inline size_t RgbOffset(int64_t y, int64_t width, int64_t x) {
  return static_cast<size_t>((y * width + x) * 3);
}

// Lays a pixel with `alpha` (0 transparent, 255 opaque) over white.
inline uint8_t BlendOverWhite(uint8_t value, uint8_t alpha) {
  return static_cast<uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}
