/*
 * Converts palette-and-index pictures to one uncompressed 8-bit BMP layout and back. Both encoders
 * begin with StartClassicBitmap, so the headers and palette agree whether the rows follow in one
 * string or as a single row to repeat. Reading runs through CheckClassicLayout, then
 * ViewClassicHeader, which adds limits on the palette, then DecodeClassicBitmap, which copies the
 * rows out. Fields are read at fixed byte positions, so the length checks have to come before
 * them.
 */
#include "companions/classic_bmp.h"

#include <algorithm>

#include "bitmap/layout.h"
#include "bitmap/little_endian.h"

namespace {

constexpr uint32_t InformationHeaderSize = 40;
constexpr uint32_t PixelsPerMetreAt72Dpi = 2835;

// Lowest byte first, whatever the machine's own order: 1078 (0x436) in 4 bytes goes out as 36 04
// 00 00.
void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// Only a pointer is handed on, so the caller must already know that `at + count` lies within
// `bytes`.
uint32_t ReadField(std::string_view bytes, size_t at, int count) {
  return ReadLittleEndian(bytes.data() + at, count);
}

}  // namespace

// Needs at least 26 bytes. The signed casts turn a stored height of 0xFFFFFFFF into -1, by which
// CheckClassicLayout recognises top-down rows.
BitmapSize ReadHeaderSize(std::string_view start) {
  return {static_cast<int32_t>(ReadField(start, 18, 4)),
          static_cast<int32_t>(ReadField(start, 22, 4))};
}

std::string CheckClassicLayout(std::string_view start, int64_t length) {
  // The length test comes first because the fields read below reach up to byte 33.
  if (start.size() < ClassicHeaderBytes || start.substr(0, 2) != "BM") {
    return "ist keine BMP-Datei";
  }
  const uint32_t bits = ReadField(start, 28, 2);
  const uint32_t compression = ReadField(start, 30, 4);
  const uint32_t offset = ReadField(start, 10, 4);
  const BitmapSize size = ReadHeaderSize(start);
  if (ReadField(start, 14, 4) < InformationHeaderSize) {
    return "hat einen zu kurzen Informationskopf";
  }
  if (bits != 8) return "hat " + std::to_string(bits) + " Bit je Pixel, nicht 8";
  if (compression != 0) return "ist komprimiert";
  if (offset != PixelDataOffset) {
    return "hat die Pixeldaten bei Byte " + std::to_string(offset) + ", nicht bei " +
           std::to_string(PixelDataOffset);
  }
  if (size.height < 0) return "speichert die Zeilen von oben nach unten";
  if (size.width < 1 || size.height < 1) return "hat keine Pixel";
  // Multiplied in 64 bits, so large sizes do not wrap. 5 × 3 pixels have rows of 8 bytes and need
  // 1078 + 8 * 3 = 1102; a longer file is accepted.
  const int64_t needed = PixelDataOffset + RowStride(size.width) * int64_t{size.height};
  if (length < needed) {
    return "ist kürzer (" + std::to_string(length) + " Byte), als ihre Zeilen verlangen (" +
           std::to_string(needed) + " Byte)";
  }
  return "";
}

std::optional<ClassicRows> ViewClassicHeader(std::string_view bytes, int64_t length) {
  // `length` is the whole file's, while `bytes` may be just its beginning, which must still reach
  // the end of the palette area.
  if (!CheckClassicLayout(bytes.substr(0, ClassicHeaderBytes), length).empty() ||
      bytes.size() < PixelDataOffset) {
    return std::nullopt;
  }
  // The palette follows the information header, as many entries as it counts (0: all 256).
  const uint64_t palette_at = 14 + uint64_t{ReadField(bytes, 14, 4)};
  const uint32_t counted = ReadField(bytes, 46, 4);
  const uint32_t colours = counted == 0 ? 256 : counted;
  // The 64-bit sum keeps a huge header length from wrapping below the limit. After a 40-byte
  // header, 256 entries end exactly at 54 + 1024 = 1078; a 108-byte header leaves room for 239.
  // Entries beyond the count stay black.
  if (colours > 256 || palette_at + 4 * uint64_t{colours} > PixelDataOffset) return std::nullopt;
  ClassicRows rows;
  const BitmapSize size = ReadHeaderSize(bytes);
  rows.width = size.width;
  rows.height = size.height;
  for (size_t i = 0; i < colours; ++i) {
    const std::string_view entry = bytes.substr(palette_at + 4 * i, 3);  // blue, green, red
    rows.palette[i] = {static_cast<uint8_t>(entry[2]), static_cast<uint8_t>(entry[1]),
                       static_cast<uint8_t>(entry[0])};
  }
  rows.stride = RowStride(size.width);
  return rows;
}

std::optional<ClassicBitmap> DecodeClassicBitmap(std::string_view bytes) {
  std::optional<ClassicRows> rows = ViewClassicHeader(bytes, std::ssize(bytes));
  if (!rows) return std::nullopt;
  // The header view holds no rows yet. Here all are present, so `top` stays 0 and `bottom` becomes
  // the height; of 3 rows, FindClassicRow then finds row 0 at 2 * stride.
  rows->pixels = reinterpret_cast<const uint8_t*>(bytes.data()) + PixelDataOffset;
  rows->bottom = rows->height;
  ClassicBitmap bitmap;
  bitmap.width = rows->width;
  bitmap.height = rows->height;
  bitmap.palette = rows->palette;
  const auto width = static_cast<size_t>(rows->width);
  bitmap.indices.resize(width * static_cast<size_t>(rows->height));
  for (int32_t y = 0; y < rows->height; ++y) {
    const uint8_t* stored = FindClassicRow(*rows, y);
    std::copy(stored, stored + width, bitmap.indices.data() + static_cast<size_t>(y) * width);
  }
  return bitmap;
}

namespace {

// The headers and the palette.
std::string StartClassicBitmap(int32_t width, int32_t height, const std::array<Rgb, 256>& palette) {
  const auto stride = static_cast<size_t>(RowStride(width));
  const size_t pixel_bytes = stride * static_cast<size_t>(height);
  constexpr auto offset = static_cast<uint32_t>(PixelDataOffset);

  std::string out = "BM";
  PutLittleEndian(out, static_cast<uint32_t>(offset + pixel_bytes), 4);
  PutLittleEndian(out, 0, 4);  // both reserved fields
  PutLittleEndian(out, offset, 4);
  PutLittleEndian(out, InformationHeaderSize, 4);
  PutLittleEndian(out, static_cast<uint32_t>(width), 4);
  PutLittleEndian(out, static_cast<uint32_t>(height), 4);  // positive: rows bottom-up
  PutLittleEndian(out, 1, 2);                              // planes
  PutLittleEndian(out, 8, 2);                              // bits per pixel
  PutLittleEndian(out, 0, 4);                              // no compression
  PutLittleEndian(out, static_cast<uint32_t>(pixel_bytes), 4);
  PutLittleEndian(out, PixelsPerMetreAt72Dpi, 4);
  PutLittleEndian(out, PixelsPerMetreAt72Dpi, 4);
  PutLittleEndian(out, 256, 4);  // palette entries
  PutLittleEndian(out, 0, 4);    // all of them important
  for (const Rgb& colour : palette) {
    out += static_cast<char>(colour.blue);
    out += static_cast<char>(colour.green);
    out += static_cast<char>(colour.red);
    out += '\0';
  }
  return out;
}

}  // namespace

std::string EncodeClassicBitmap(const ClassicBitmap& bitmap) {
  const auto width = static_cast<size_t>(bitmap.width);
  const auto stride = static_cast<size_t>(RowStride(bitmap.width));
  std::string out = StartClassicBitmap(bitmap.width, bitmap.height, bitmap.palette);
  out.reserve(PixelDataOffset + stride * static_cast<size_t>(bitmap.height));
  // The test precedes the decrement, so the unsigned counter runs from height - 1 to 0, and a
  // height of 0 writes no rows.
  for (size_t row = static_cast<size_t>(bitmap.height); row-- > 0;) {
    const auto* first = reinterpret_cast<const char*>(bitmap.indices.data() + row * width);
    out.append(first, width);
    out.append(stride - width, '\0');
  }
  return out;
}

FilledClassicBitmap EncodeFilledClassicBitmap(int32_t width, int32_t height,
                                              const std::array<Rgb, 256>& palette, uint8_t index) {
  FilledClassicBitmap bitmap;
  bitmap.start = StartClassicBitmap(width, height, palette);
  bitmap.row.assign(static_cast<size_t>(width), static_cast<char>(index));
  // All rows are equal, so bottom-up order does not matter here. Width 5 with index 7 gives five
  // bytes of 7, then three zeros.
  bitmap.row.append(static_cast<size_t>(RowStride(width) - width), '\0');
  bitmap.rows = height;
  return bitmap;
}
