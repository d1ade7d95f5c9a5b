// Bringing a decoded picture into the shape the stamping tool reads: scaled to fit, the ink
// colour chosen, and mapped to a 256-entry palette whose entry 0 is the ink.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picture/picture.h"

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The ink colour from a name (black, white, ...) or #RRGGBB; nothing for any other text.
std::optional<Rgb> ParseInkColour(std::string_view text);

std::string FormatColour(Rgb colour);

// Black or white, whichever contrasts more with the rows at the top and at the bottom of the
// picture, where the texts go: the choice that is best for the worse of the two bands.
Rgb PickAutoInk(const Picture& picture);

// The largest picture the tool can place texts into: a wider one overflows its column
// arithmetic whatever the text, a higher one its row arithmetic.
inline constexpr int32_t LargestPlaceableWidth = 65535;
inline constexpr int32_t LargestPlaceableHeight = 32769;

// The smallest picture that any text fits: one free column on each side, one free row above.
inline constexpr int32_t SmallestPlaceableSide = 3;

// The size that fits within `max_width` × `max_height` with the aspect ratio kept; the
// picture's own size when it fits already. Never below 1 × 1.
struct PictureSize {
  int32_t width = 0;
  int32_t height = 0;
};
PictureSize FitPictureSize(PictureSize size, int32_t max_width, int32_t max_height);

// Resamples with a Lanczos filter widened by the reduction, so that no detail aliases.
Picture ScalePicture(const Picture& picture, PictureSize size);

// The picture as the tool's layout holds it: rows top-down here, one palette index per pixel.
struct IndexedPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::array<Rgb, 256> palette{};
  std::vector<uint8_t> indices;  // width * height, rows top-down
  int colours = 0;               // palette entries in use besides the ink
  bool reduced = false;          // true when the colours had to be reduced
};

// Entry 0 is `ink` and holds exactly the pixels of that colour. Up to 255 other colours are
// kept exactly; more are reduced to 255 with libimagequant, dithered when `dither` is set.
// On failure `error` gets the reason.
IndexedPicture MapToPalette(const Picture& picture, Rgb ink, bool dither, std::string& error);
