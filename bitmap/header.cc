#include "bitmap/header.h"

#include <algorithm>
#include <optional>
#include <string>

#include "console/report.h"

namespace {

constexpr int64_t WidthPosition = 19;
constexpr int64_t HeightPosition = 23;

// The information header sizes of the BMP versions: OS/2's 12 bytes, Windows' 40, the 52 and 56
// of the bit-field extensions, OS/2's 64, and the 108 and 124 of versions 4 and 5.
constexpr uint32_t KnownInformationSizes[] = {12, 40, 52, 56, 64, 108, 124};
constexpr uint32_t CoreInformationSize = 12;  // no compression field, the bit count at 24

// The little-endian field of `width` bytes at 0-based `offset`, when the file holds all of it.
std::optional<uint32_t> HeldField(std::span<const uint8_t, HeaderBytes> header, size_t held,
                                  size_t offset, size_t width) {
  if (offset + width > held) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | header[offset + i];
  return value;
}

}  // namespace

bool ProvesOtherLayout(std::span<const uint8_t, HeaderBytes> header, size_t held) {
  if (held < 2 || header[0] != 'B' || header[1] != 'M') return false;
  const std::optional<uint32_t> information = HeldField(header, held, 14, 4);
  if (!information ||
      std::ranges::find(KnownInformationSizes, *information) == std::end(KnownInformationSizes)) {
    return false;
  }
  const bool core = *information == CoreInformationSize;
  const std::optional<uint32_t> bits = HeldField(header, held, core ? 24 : 28, 2);
  const std::optional<uint32_t> compression = core ? std::nullopt : HeldField(header, held, 30, 4);
  const std::optional<uint32_t> offset = HeldField(header, held, 10, 4);
  return (bits && *bits != 0 && *bits != 8) || (compression && *compression != 0) ||
         (offset && *offset != 0 && *offset != PixelDataOffset);
}

// The whole header in one read, every field of it at its position.
bool PreReadHeader(FileName name) {
  const Channel channel = FreeChannel();
  OpenFile(name, channel, OpenMode::ReadOnly);
  uint8_t header[HeaderBytes] = {};
  const size_t held = ReadHeldAt(channel, 1, header);
  CloseChannel(channel);
  return ProvesOtherLayout(header, held);
}

void PutLayoutWarning(FileName name) {
  PutWarning("Warnung: " + QuoteName(name.held) + " ist nicht im " +
             std::string(ClassicLayoutWords) +
             "; das Ergebnis ist unbrauchbar. Umwandeln mit quorvant-picture.");
}

BitmapSize ReadBitmapSize(FileName name) {
  const Channel channel = FreeChannel();
  OpenFile(name, channel, OpenMode::ReadOnly);
  BitmapSize size;
  size.width = ReadInt32At(channel, WidthPosition);
  size.height = ReadInt32At(channel, HeightPosition);
  CloseChannel(channel);
  return size;
}

BitmapSize ShowBitmapSize(std::string_view label, FileName name) {
  const BitmapSize size = ReadBitmapSize(name);
  PutText(std::string(label) + QuoteName(name.held) + ", Hoehe:");
  PutNumber(size.height);
  PutText(", Breite:");
  PutNumber(size.width);
  EndLine();
  return size;
}
