#include "companions/classic_bmp.h"

#include "bitmap/layout.h"

namespace {

constexpr uint32_t InformationHeaderSize = 40;
constexpr uint32_t PixelsPerMetreAt72Dpi = 2835;

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

}  // namespace

std::string EncodeClassicBitmap(const ClassicBitmap& bitmap) {
  const auto width = static_cast<size_t>(bitmap.width);
  const auto height = static_cast<size_t>(bitmap.height);
  const auto stride = static_cast<size_t>(RowStride(bitmap.width));
  const size_t pixel_bytes = stride * height;
  constexpr auto offset = static_cast<uint32_t>(PixelDataOffset);

  std::string out;
  out.reserve(offset + pixel_bytes);
  out += "BM";
  PutLittleEndian(out, static_cast<uint32_t>(offset + pixel_bytes), 4);
  PutLittleEndian(out, 0, 4);  // both reserved fields
  PutLittleEndian(out, offset, 4);
  PutLittleEndian(out, InformationHeaderSize, 4);
  PutLittleEndian(out, static_cast<uint32_t>(bitmap.width), 4);
  PutLittleEndian(out, static_cast<uint32_t>(bitmap.height), 4);  // positive: rows bottom-up
  PutLittleEndian(out, 1, 2);                                     // planes
  PutLittleEndian(out, 8, 2);                                     // bits per pixel
  PutLittleEndian(out, 0, 4);                                     // no compression
  PutLittleEndian(out, static_cast<uint32_t>(pixel_bytes), 4);
  PutLittleEndian(out, PixelsPerMetreAt72Dpi, 4);
  PutLittleEndian(out, PixelsPerMetreAt72Dpi, 4);
  PutLittleEndian(out, 256, 4);  // palette entries
  PutLittleEndian(out, 0, 4);    // all of them important
  for (const Rgb& colour : bitmap.palette) {
    out += static_cast<char>(colour.blue);
    out += static_cast<char>(colour.green);
    out += static_cast<char>(colour.red);
    out += '\0';
  }
  for (size_t row = height; row-- > 0;) {
    const auto* first = reinterpret_cast<const char*>(bitmap.indices.data() + row * width);
    out.append(first, width);
    out.append(stride - width, '\0');
  }
  return out;
}
