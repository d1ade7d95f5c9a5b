// The orientation a camera records (the EXIF tag, 1 to 8): how the stored rows must be turned
// or mirrored to show the picture upright. Read with libexif, applied to decoded pixels.
#pragma once

#include <cstdint>
#include <span>

#include "picture/picture.h"

// 1 stored upright; 2 mirrored left to right; 3 turned half round; 4 mirrored top to bottom;
// 5 mirrored along the main diagonal; 6 to be turned a quarter clockwise; 7 mirrored along the
// other diagonal; 8 to be turned a quarter anticlockwise.
using Orientation = int;
inline constexpr Orientation Upright = 1;

// The orientation in an EXIF block, given as a whole JPEG file, as "Exif\0\0" and the TIFF data,
// or as the TIFF data alone. Upright when there is none or it is damaged or out of range.
Orientation ReadExifOrientation(std::span<const uint8_t> exif);

// True for the orientations that swap width and height.
inline bool SwapsSides(Orientation orientation) { return orientation >= 5 && orientation <= 8; }

// The picture as it is meant to be seen.
Picture OrientPicture(const Picture& picture, Orientation orientation);
