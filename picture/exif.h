// The EXIF data of the user's photo, carried over into a finished JPEG: found where each format
// keeps it, then changed to fit the new picture. The TIFF structure is read with every offset
// checked against the block, and only a fixed few IFDs are visited (IFD0, its Exif, GPS and
// IFD1, the Exif IFD's interoperability IFD), so no offset, count or loop leads outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct PhotoMetadata {
  std::string exif;          // TIFF data ("II*\0" or "MM\0*" first); empty when there is none
  bool has_profile = false;  // the file embeds an ICC colour profile
};

// From a JPEG's APP1 and APP2 segments, a PNG's eXIf and iCCP chunks or a WebP's EXIF and ICCP
// chunks; nothing from any other file.
PhotoMetadata FindPhotoMetadata(std::span<const uint8_t> file);

struct ExifChanges {
  bool upright = true;  // Orientation becomes 1: the pixels are already turned
  bool srgb = false;    // ColorSpace becomes 1: the colours were converted to sRGB
  // PixelXDimension and PixelYDimension, where the Exif IFD has them.
  uint32_t width = 0;
  uint32_t height = 0;
};

// The block with those tags changed where they are present (none is added) and IFD1, the
// thumbnail's, unlinked: its bytes are cut off when they end the block and nothing kept lies
// behind them. Nothing when the header, IFD0 or the Exif IFD does not fit in the block.
std::optional<std::string> RewriteExif(std::string tiff, const ExifChanges& changes);
