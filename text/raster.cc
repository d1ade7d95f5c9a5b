#include "text/raster.h"

#include <cstring>

#include "bitmap/layout.h"
#include "companions/classic_bmp.h"

namespace {

void PutLittleEndian32(std::string& out, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

}  // namespace

InkCanvas RasterCanvas(Raster& raster) { return {raster.ink.data(), raster.width, 1}; }

std::string MakeBlankBitmapFile(int32_t width, int32_t height) {
  // The header and palette as the companions write them, taken from a file of one row; what
  // depends on the number of rows is set for the whole height below.
  ClassicBitmap row{width, 1, {}, std::vector<uint8_t>(static_cast<size_t>(width))};
  for (size_t i = 0; i < row.palette.size(); ++i) {
    const auto grey = static_cast<uint8_t>(i);
    row.palette[i] = {grey, grey, grey};
  }
  std::string file = EncodeClassicBitmap(row);
  const auto stride = static_cast<size_t>(RowStride(width));
  const size_t pixel_bytes = stride * static_cast<size_t>(height);
  const auto offset = static_cast<size_t>(PixelDataOffset);
  file.resize(offset);
  PutLittleEndian32(file, 2, static_cast<uint32_t>(offset + pixel_bytes));  // file size
  PutLittleEndian32(file, 22, static_cast<uint32_t>(height));               // rows bottom-up
  PutLittleEndian32(file, 34, static_cast<uint32_t>(pixel_bytes));          // pixel data size
  file.resize(offset + pixel_bytes, static_cast<char>(BackgroundIndex));
  if (stride != static_cast<size_t>(width)) {
    for (size_t at = offset + static_cast<size_t>(width); at < file.size(); at += stride) {
      std::memset(file.data() + at, 0, stride - static_cast<size_t>(width));  // row padding
    }
  }
  return file;
}

InkCanvas CentreInFile(std::string& file, int32_t width, int32_t height, int64_t line_width,
                       int64_t line_height) {
  const int64_t left = (width - line_width) / 2;
  const int64_t top = (height - line_height) / 2;
  const int64_t stride = RowStride(width);
  // The box's top row is stored `top` rows below the file's last one.
  const int64_t top_row_at = PixelDataOffset + (height - 1 - top) * stride + left;
  return {reinterpret_cast<uint8_t*>(file.data()) + top_row_at, -static_cast<ptrdiff_t>(stride),
          InkIndex};
}
