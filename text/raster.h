// A one-bit picture of lettering in memory, and the 8-bit bitmap file made from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Palette index of the background: white, and the first pixel byte of every bitmap written.
inline constexpr uint8_t BackgroundIndex = 255;
// Palette index of the lettering: black.
inline constexpr uint8_t InkIndex = 0;

struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> ink;  // width * height, top row first; 1 is ink, 0 background
};

// `line` centred in a background canvas of `width` x `height` (each at least the line's own),
// an odd remainder going to the right and to the bottom.
Raster CentreRaster(const Raster& line, int32_t width, int32_t height);

// The complete bitmap file in the classic layout (EncodeClassicBitmap), with a grey palette from
// black at 0 to white at 255: ink as InkIndex, the rest as BackgroundIndex.
std::string EncodeBitmapFile(const Raster& raster);
