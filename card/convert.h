// The tool's result as PNG (the same palette and indices, lossless) or as a high-quality JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PaletteImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> palette;  // 256 entries of red, green, blue
  std::vector<uint8_t> indices;  // width * height, top row first
};

// Reads an uncompressed 8-bit BMP as the tool leaves it; nullopt for anything else.
std::optional<PaletteImage> DecodePaletteBmp(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> EncodePalettePng(const PaletteImage& image);

inline constexpr int JpegQuality = 95;
// Full colour resolution (no chroma subsampling), so thin lettering keeps its edges.
std::vector<uint8_t> EncodeJpeg(const PaletteImage& image, int quality = JpegQuality);
