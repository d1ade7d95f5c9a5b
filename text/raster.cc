#include "text/raster.h"

#include "companions/classic_bmp.h"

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
  ClassicBitmap bitmap{raster.width, raster.height, {}, {}};
  for (size_t i = 0; i < bitmap.palette.size(); ++i) {
    const auto grey = static_cast<uint8_t>(i);
    bitmap.palette[i] = {grey, grey, grey};
  }
  bitmap.indices.reserve(raster.ink.size());
  for (uint8_t ink : raster.ink) bitmap.indices.push_back(ink != 0 ? InkIndex : BackgroundIndex);
  return EncodeClassicBitmap(bitmap);
}
