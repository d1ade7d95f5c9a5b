// The BMP decoder: every kind of Windows and OS/2 bitmap that common programs write. Every field
// is read byte by byte at an offset checked against the file's length first, and every size is
// formed in 64 bits before it is compared, so no header can lead a read outside the file.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/little_endian.h"
#include "picture/picture.h"

namespace {

constexpr uint32_t CompressionNone = 0;
constexpr uint32_t CompressionRle8 = 1;
constexpr uint32_t CompressionRle4 = 2;
constexpr uint32_t CompressionBitFields = 3;
constexpr uint32_t CompressionAlphaBitFields = 6;

constexpr int64_t FileHeaderSize = 14;
// The most pixels one byte of run-length data can stand for: a skip of 255 × 255 in four bytes.
constexpr int64_t RunLengthPixelsPerByte = 255 * 255 / 4 + 1;

uint32_t ReadUint16(std::span<const uint8_t> bytes, int64_t at) {
  return ReadLittleEndian(bytes.data() + at, 2);
}

uint32_t ReadUint32(std::span<const uint8_t> bytes, int64_t at) {
  return ReadLittleEndian(bytes.data() + at, 4);
}

StoredPicture Fail(std::string text) {
  StoredPicture result;
  result.error = "BMP: " + std::move(text);
  return result;
}

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// One channel of a 16- or 32-bit pixel: a run of set bits in the pixel value.
struct BitField {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t largest = 0;  // the channel's full value, 2^bits - 1
};

// "" when `mask` is one run of bits inside `bits_per_pixel`, else the reason.
std::string FormBitField(uint32_t mask, uint32_t bits_per_pixel, BitField& field) {
  field = {};
  if (mask == 0) return "";
  if (bits_per_pixel < 32 && (mask >> bits_per_pixel) != 0) {
    return "Farbmaske reicht über " + std::to_string(bits_per_pixel) + " Bit hinaus";
  }
  field.mask = mask;
  field.shift = std::countr_zero(mask);
  const uint64_t run = uint64_t{mask} >> field.shift;
  if ((run & (run + 1)) != 0) return "Farbmaske mit Lücken wird nicht unterstützt";
  field.largest = run;
  return "";
}

uint8_t TakeBitField(uint32_t value, const BitField& field) {
  if (field.mask == 0) return 0;
  const uint64_t part = (value & field.mask) >> field.shift;
  return static_cast<uint8_t>((part * 255 + field.largest / 2) / field.largest);
}

struct BmpHeader {
  int64_t data_offset = 0;
  int64_t header_size = 0;
  int64_t width = 0;
  int64_t height = 0;  // positive; `top_down` tells the row order
  bool top_down = false;
  uint32_t bits_per_pixel = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
  int64_t palette_start = 0;
  int64_t palette_entry_size = 4;
  BitField red, green, blue, alpha;
};

bool IsKnownHeaderSize(int64_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The sizes, the planes and the row order; the OS/2 core header has 16-bit sizes and 3-byte
// palette entries.
std::string ReadHeaderFields(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                             BmpHeader& header) {
  uint32_t planes = 0;
  if (header.header_size == 12) {
    header.width = ReadUint16(bytes, 18);
    header.height = ReadUint16(bytes, 20);
    planes = ReadUint16(bytes, 22);
    header.bits_per_pixel = ReadUint16(bytes, 24);
    header.palette_entry_size = 3;
  } else {
    header.width = static_cast<int32_t>(ReadUint32(bytes, 18));
    header.height = static_cast<int32_t>(ReadUint32(bytes, 22));
    planes = ReadUint16(bytes, 26);
    header.bits_per_pixel = ReadUint16(bytes, 28);
    header.compression = ReadUint32(bytes, 30);
    header.colours_used = ReadUint32(bytes, 46);
  }
  if (planes != 1) return "ungültige Zahl der Farbebenen: " + std::to_string(planes);
  if (header.height < 0) {  // 64-bit, so even the lowest 32-bit height negates safely
    header.top_down = true;
    header.height = -header.height;
  }
  return CheckPictureSize(header.width, header.height, limits);
}

// "" when this decoder reads the combination of depth and compression, else the reason.
std::string CheckPixelKind(const BmpHeader& header) {
  const uint32_t bits = header.bits_per_pixel;
  const uint32_t compression = header.compression;
  const bool known =
      (compression == CompressionNone &&
       (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
      (compression == CompressionRle8 && bits == 8) ||
      (compression == CompressionRle4 && bits == 4) ||
      ((compression == CompressionBitFields || compression == CompressionAlphaBitFields) &&
       (bits == 16 || bits == 32));
  if (!known) {
    return "nicht unterstützt: " + std::to_string(bits) + " Bit je Pixel mit Kompression " +
           std::to_string(compression);
  }
  if (header.top_down && (compression == CompressionRle8 || compression == CompressionRle4)) {
    return "lauflängenkodierte Bitmaps können nicht von oben nach unten gespeichert sein";
  }
  return "";
}

// The channel masks of 16- and 32-bit pixels, given or implied, and where the palette starts.
std::string ReadColourMasks(std::span<const uint8_t> bytes, BmpHeader& header) {
  const auto length = static_cast<int64_t>(bytes.size());
  const uint32_t bits = header.bits_per_pixel;
  const uint32_t compression = header.compression;
  header.palette_start = FileHeaderSize + header.header_size;
  uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == CompressionBitFields || compression == CompressionAlphaBitFields) {
    // The masks sit right after the 40-byte header, inside it in the larger headers.
    const bool with_alpha = header.header_size == 40 ? compression == CompressionAlphaBitFields
                                                     : header.header_size >= 56;
    if (header.header_size == 40) {
      const int64_t mask_bytes = with_alpha ? 16 : 12;
      if (length < header.palette_start + mask_bytes) return "die Datei endet in den Farbmasken";
      header.palette_start += mask_bytes;
    }
    for (int i = 0; i < (with_alpha ? 4 : 3); ++i) masks[i] = ReadUint32(bytes, 54 + 4 * i);
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bits == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  if (bits != 16 && bits != 32) return "";
  for (int i = 0; i < 3; ++i) {
    if (masks[i] == 0) return "eine Farbmaske ist leer";
  }
  BitField* fields[4] = {&header.red, &header.green, &header.blue, &header.alpha};
  for (int i = 0; i < 4; ++i) {
    if (std::string error = FormBitField(masks[i], bits, *fields[i]); !error.empty()) {
      return error;
    }
  }
  return "";
}

std::string ReadBmpHeader(std::span<const uint8_t> bytes, const DecodeLimits& limits,
                          BmpHeader& header) {
  const auto length = static_cast<int64_t>(bytes.size());
  if (length < FileHeaderSize + 4) return "die Datei endet im Dateikopf";
  header.data_offset = ReadUint32(bytes, 10);
  header.header_size = ReadUint32(bytes, 14);
  if (!IsKnownHeaderSize(header.header_size)) {
    return "unbekannte Größe des Informationskopfs: " + std::to_string(header.header_size);
  }
  if (length < FileHeaderSize + header.header_size) return "die Datei endet im Informationskopf";
  if (std::string error = ReadHeaderFields(bytes, limits, header); !error.empty()) return error;
  if (std::string error = CheckPixelKind(header); !error.empty()) return error;
  if (std::string error = ReadColourMasks(bytes, header); !error.empty()) return error;
  if (header.data_offset < header.palette_start) {
    return "die Pixeldaten (Offset " + std::to_string(header.data_offset) +
           ") überschneiden den Kopf";
  }
  if (header.data_offset > length) {
    return "der Offset der Pixeldaten (" + std::to_string(header.data_offset) +
           ") liegt hinter dem Dateiende";
  }
  return "";
}

// A version 5 header names its colour space: a profile embedded at an offset counted from the
// start of the header, or linked by a file name, which is never followed. A profile that lies
// outside the file counts as broken.
ColourSource ReadBmpColour(std::span<const uint8_t> bytes, const BmpHeader& header) {
  constexpr uint32_t Embedded = 0x4D424544;  // "MBED"
  constexpr uint32_t Linked = 0x4C494E4B;    // "LINK"
  ColourSource colour;
  if (header.header_size < 124) return colour;
  const uint32_t space = ReadUint32(bytes, FileHeaderSize + 56);
  const int64_t offset = FileHeaderSize + int64_t{ReadUint32(bytes, FileHeaderSize + 112)};
  const int64_t size = ReadUint32(bytes, FileHeaderSize + 116);
  if (space == Linked) colour.linked = true;
  if (space != Embedded) return colour;
  if (size > static_cast<int64_t>(LargestColourProfile)) {
    colour.oversized = static_cast<size_t>(size);
  } else if (size == 0 || offset + size > static_cast<int64_t>(bytes.size())) {
    colour.broken = true;
  } else {
    colour.profile.assign(reinterpret_cast<const char*>(&bytes[static_cast<size_t>(offset)]),
                          static_cast<size_t>(size));
  }
  return colour;
}

// The palette: as many entries as the header asks for and as fit between the header and the
// pixel data, which is where short palettes end.
std::string ReadPalette(std::span<const uint8_t> bytes, const BmpHeader& header,
                        std::vector<Colour>& palette) {
  const int64_t largest = int64_t{1} << header.bits_per_pixel;
  int64_t count =
      header.colours_used == 0 ? largest : std::min<int64_t>(header.colours_used, largest);
  count = std::min(count, (header.data_offset - header.palette_start) / header.palette_entry_size);
  if (count < 1) return "die Palette fehlt";
  palette.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const auto at = static_cast<size_t>(header.palette_start + i * header.palette_entry_size);
    palette[static_cast<size_t>(i)] = {bytes[at + 2], bytes[at + 1], bytes[at]};
  }
  return "";
}

std::string IndexPastPalette(uint32_t index, size_t palette_size) {
  return "Palettenindex " + std::to_string(index) + " außerhalb der Palette (" +
         std::to_string(palette_size) + " Einträge)";
}

// Decodes run-length data into `indices` (stored row order, bottom row first). Pixels that a
// run skips keep index 0.
std::string ReadRunLengths(std::span<const uint8_t> bytes, const BmpHeader& header,
                           size_t palette_size, std::vector<uint8_t>& indices) {
  const bool four_bits = header.compression == CompressionRle4;
  const auto length = static_cast<int64_t>(bytes.size());
  const int64_t width = header.width;
  const int64_t height = header.height;
  int64_t at = header.data_offset;
  int64_t x = 0;
  int64_t y = 0;
  auto put = [&](uint32_t index) -> std::string {
    if (index >= palette_size) return IndexPastPalette(index, palette_size);
    indices[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(index);
    ++x;
    return "";
  };
  while (true) {
    if (at + 2 > length) {
      if (y >= height) return "";  // every row is there; only the end mark is missing
      return "die lauflängenkodierten Daten enden vor dem Bildende";
    }
    const uint32_t count = bytes[static_cast<size_t>(at)];
    const uint32_t value = bytes[static_cast<size_t>(at) + 1];
    at += 2;
    if (count > 0) {
      if (y >= height) return "ein Lauf liegt hinter der letzten Zeile";
      if (x + count > width) return "ein Lauf reicht über das Zeilenende";
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = !four_bits ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F);
        if (std::string error = put(index); !error.empty()) return error;
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return "";
    } else if (value == 2) {  // move right and up
      if (at + 2 > length) return "die lauflängenkodierten Daten enden in einem Versatz";
      x += bytes[static_cast<size_t>(at)];
      y += bytes[static_cast<size_t>(at) + 1];
      at += 2;
      if (x > width || y > height || (y == height && x > 0)) {
        return "ein Versatz führt aus dem Bild";
      }
    } else {  // `value` pixels given one by one, padded to an even number of bytes
      const int64_t data = four_bits ? (value + 1) / 2 : value;
      const int64_t padded = (data + 1) / 2 * 2;
      if (at + padded > length) return "die lauflängenkodierten Daten enden in einem Lauf";
      if (y >= height) return "ein Lauf liegt hinter der letzten Zeile";
      if (x + value > width) return "ein Lauf reicht über das Zeilenende";
      for (uint32_t i = 0; i < value; ++i) {
        const uint32_t byte = bytes[static_cast<size_t>(at + (four_bits ? i / 2 : i))];
        const uint32_t index = !four_bits ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F);
        if (std::string error = put(index); !error.empty()) return error;
      }
      at += padded;
    }
  }
}

// The colour of pixel `x` in the uncompressed row that starts at byte `row`; false for an index
// past the palette, which `index` then holds.
bool ReadRowPixel(std::span<const uint8_t> bytes, const BmpHeader& header,
                  const std::vector<Colour>& palette, Backdrop under, int64_t row, int64_t x,
                  Colour& colour, uint32_t& index) {
  const uint32_t bits = header.bits_per_pixel;
  if (bits <= 8) {
    const int64_t bit = x * bits;
    const uint32_t byte = bytes[static_cast<size_t>(row + bit / 8)];
    index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    if (index >= palette.size()) return false;
    colour = palette[index];
  } else if (bits == 24) {
    const auto at = static_cast<size_t>(row + x * 3);
    colour = {bytes[at + 2], bytes[at + 1], bytes[at]};
  } else {
    const uint32_t value =
        bits == 16 ? ReadUint16(bytes, row + x * 2) : ReadUint32(bytes, row + x * 4);
    colour = {TakeBitField(value, header.red), TakeBitField(value, header.green),
              TakeBitField(value, header.blue)};
    if (header.alpha.mask != 0) {
      const uint8_t alpha = TakeBitField(value, header.alpha);
      colour = {BlendOver(colour.red, alpha, under.red),
                BlendOver(colour.green, alpha, under.green),
                BlendOver(colour.blue, alpha, under.blue)};
    }
  }
  return true;
}

// Sets pixel `x` of stored row `stored_row` in the top-down picture.
void SetPixel(const BmpHeader& header, int64_t stored_row, int64_t x, Colour colour,
              Picture& picture) {
  const int64_t row = header.top_down ? stored_row : header.height - 1 - stored_row;
  const size_t at = RgbOffset(row, header.width, x);
  picture.rgb[at] = colour.red;
  picture.rgb[at + 1] = colour.green;
  picture.rgb[at + 2] = colour.blue;
}

std::string DecodeRunLengthPixels(std::span<const uint8_t> bytes, const BmpHeader& header,
                                  const std::vector<Colour>& palette, Picture& picture) {
  const int64_t width = header.width;
  const int64_t height = header.height;
  // No code moves further than a skip of 255 columns and 255 rows in four bytes, so data that
  // claims more pixels than that per byte is a bomb, not a picture.
  const int64_t data_bytes = static_cast<int64_t>(bytes.size()) - header.data_offset;
  if (width * height > data_bytes * RunLengthPixelsPerByte) {
    return "die lauflängenkodierten Daten (" + std::to_string(data_bytes) + " Byte) können keine " +
           std::to_string(width * height) + " Pixel ergeben";
  }
  std::vector<uint8_t> indices(static_cast<size_t>(width * height), 0);
  if (std::string error = ReadRunLengths(bytes, header, palette.size(), indices); !error.empty()) {
    return error;
  }
  picture.rgb.resize(static_cast<size_t>(width * height * 3));
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      SetPixel(header, y, x, palette[indices[static_cast<size_t>(y * width + x)]], picture);
    }
  }
  return "";
}

std::string DecodeRowPixels(std::span<const uint8_t> bytes, const BmpHeader& header,
                            const std::vector<Colour>& palette, Backdrop under, Picture& picture) {
  const int64_t width = header.width;
  const int64_t height = header.height;
  const int64_t bits = header.bits_per_pixel;
  const int64_t stride = (width * bits + 31) / 32 * 4;
  const int64_t last_row = (width * bits + 7) / 8;  // the last row's padding may be missing
  if (header.data_offset + stride * (height - 1) + last_row > static_cast<int64_t>(bytes.size())) {
    return "die Datei enthält weniger Pixeldaten, als der Kopf angibt";
  }
  picture.rgb.resize(static_cast<size_t>(width * height * 3));
  for (int64_t y = 0; y < height; ++y) {
    const int64_t row = header.data_offset + y * stride;
    for (int64_t x = 0; x < width; ++x) {
      Colour colour;
      uint32_t index = 0;
      if (!ReadRowPixel(bytes, header, palette, under, row, x, colour, index)) {
        return IndexPastPalette(index, palette.size());
      }
      SetPixel(header, y, x, colour, picture);
    }
  }
  return "";
}

}  // namespace

StoredPicture DecodeBmp(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  BmpHeader header;
  if (std::string error = ReadBmpHeader(bytes, request.limits, header); !error.empty()) {
    return Fail(std::move(error));
  }
  std::vector<Colour> palette;
  if (header.bits_per_pixel <= 8) {
    if (std::string error = ReadPalette(bytes, header, palette); !error.empty()) {
      return Fail(std::move(error));
    }
  }
  StoredPicture result;
  const bool runs = header.compression == CompressionRle8 || header.compression == CompressionRle4;
  std::string error =
      runs ? DecodeRunLengthPixels(bytes, header, palette, result.picture)
           : DecodeRowPixels(bytes, header, palette, request.background, result.picture);
  if (!error.empty()) return Fail(std::move(error));
  result.picture.width = static_cast<int32_t>(header.width);
  result.picture.height = static_cast<int32_t>(header.height);
  result.stored_width = result.picture.width;
  result.stored_height = result.picture.height;
  if (request.manage_colour) result.colour = ReadBmpColour(bytes, header);
  return result;
}
