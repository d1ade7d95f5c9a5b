#include "text/raster.h"

namespace {

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

}  // namespace

Raster CentreRaster(const Raster& line, int32_t width, int32_t height) {
  Raster canvas{width, height,
                std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  const int32_t left = (width - line.width) / 2;
  const int32_t top = (height - line.height) / 2;
  for (int32_t row = 0; row < line.height; ++row) {
    for (int32_t column = 0; column < line.width; ++column) {
      canvas.ink[static_cast<size_t>(top + row) * static_cast<size_t>(width) +
                 static_cast<size_t>(left + column)] =
          line.ink[static_cast<size_t>(row) * static_cast<size_t>(line.width) +
                   static_cast<size_t>(column)];
    }
  }
  return canvas;
}

std::string EncodeBitmapFile(const Raster& raster) {
  const auto width = static_cast<size_t>(raster.width);
  const auto height = static_cast<size_t>(raster.height);
  const size_t stride = (width + 3) / 4 * 4;
  const size_t pixel_bytes = stride * height;
  constexpr uint32_t PixelOffset = 14 + 40 + 256 * 4;

  std::string out;
  out.reserve(PixelOffset + pixel_bytes);
  out += "BM";
  PutLittleEndian(out, static_cast<uint32_t>(PixelOffset + pixel_bytes), 4);
  PutLittleEndian(out, 0, 2);
  PutLittleEndian(out, 0, 2);
  PutLittleEndian(out, PixelOffset, 4);
  PutLittleEndian(out, 40, 4);
  PutLittleEndian(out, static_cast<uint32_t>(raster.width), 4);
  PutLittleEndian(out, static_cast<uint32_t>(raster.height), 4);  // positive: bottom-up rows
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, 8, 2);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, static_cast<uint32_t>(pixel_bytes), 4);
  PutLittleEndian(out, 2835, 4);  // 72 dots per inch
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 256, 4);
  PutLittleEndian(out, 0, 4);
  for (uint32_t i = 0; i < 256; ++i) {
    out += std::string(3, static_cast<char>(i));  // blue, green, red
    out += '\0';
  }
  for (size_t row = height; row-- > 0;) {
    for (size_t column = 0; column < width; ++column) {
      out += static_cast<char>(raster.ink[row * width + column] != 0 ? InkIndex : BackgroundIndex);
    }
    out.append(stride - width, '\0');
  }
  return out;
}
