// The tool's result as PNG (the same palette and indices, lossless) or as a high-quality JPEG.
// The result is read by the companions' DecodeClassicBitmap, the inverse of what they write.
#pragma once

#include <cstdint>
#include <vector>

#include "companions/classic_bmp.h"

std::vector<uint8_t> EncodePalettePng(const ClassicBitmap& image);

inline constexpr int JpegQuality = 95;
// Full colour resolution (no chroma subsampling), so thin lettering keeps its edges.
std::vector<uint8_t> EncodeJpeg(const ClassicBitmap& image, int quality = JpegQuality);
