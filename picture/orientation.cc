/*
 * Reads the orientation from a photo's EXIF data through libexif and rearranges decoded pixels to
 * match. The two functions share no state: the number the first returns is what the second takes.
 * Upright is both the fallback when no usable tag is found and the value that makes the second
 * return a plain copy.
 */
#include "picture/orientation.h"

#include <libexif/exif-data.h>

#include <string>
#include <vector>

Orientation ReadExifOrientation(std::span<const uint8_t> exif) {
  // Bare TIFF data gets the header libexif looks for.
  static constexpr uint8_t Header[] = {'E', 'x', 'i', 'f', 0, 0};
  // Declared outside the branch because exif may come to point into it and is still read by the
  // load below.
  std::vector<uint8_t> framed;
  if (exif.size() >= 2 &&
      ((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M'))) {
    framed.assign(std::begin(Header), std::end(Header));
    framed.insert(framed.end(), exif.begin(), exif.end());
    exif = framed;
  }
  // libexif takes the size as an unsigned int, so a larger block would be cut short by the cast.
  if (exif.empty() || exif.size() > UINT32_MAX) return Upright;
  ExifData* data = exif_data_new();
  if (data == nullptr) return Upright;
  // Read the tags as stored: the "fixing" of the default options would add and change entries.
  exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data, exif.data(), static_cast<unsigned int>(exif.size()));
  Orientation orientation = Upright;
  const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // A SHORT takes two bytes, so format and size are checked before exif_get_short reads them.
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 &&
      entry->size >= 2) {
    const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(data));
    if (value >= 1 && value <= 8) orientation = value;
  }
  // The entry belongs to data, so its value has to be copied out before this call.
  exif_data_unref(data);
  return orientation;
}

Picture OrientPicture(const Picture& picture, Orientation orientation) {
  if (orientation == Upright) return picture;
  const int64_t width = picture.width;
  const int64_t height = picture.height;
  Picture turned;
  turned.width = SwapsSides(orientation) ? picture.height : picture.width;
  turned.height = SwapsSides(orientation) ? picture.width : picture.height;
  turned.rgb.resize(picture.rgb.size());
  size_t out = 0;
  for (int64_t y = 0; y < turned.height; ++y) {
    for (int64_t x = 0; x < turned.width; ++x, out += 3) {
      // The stored pixel that is seen at (x, y).
      int64_t from_x = x;
      // For 5 to 8, x runs below the stored height and y below the stored width, which keeps the
      // swapped coordinates in range.
      int64_t from_y = y;
      switch (orientation) {
        case 2:
          from_x = width - 1 - x;
          break;
        case 3:
          from_x = width - 1 - x;
          from_y = height - 1 - y;
          break;
        case 4:
          from_y = height - 1 - y;
          break;
        case 5:
          from_x = y;
          from_y = x;
          break;
        // With 3 × 2 stored pixels, the seen (0, 0) comes from the stored (0, 1), the bottom left,
        // at byte (1 * 3 + 0) * 3 = 9.
        case 6:
          from_x = y;
          from_y = height - 1 - x;
          break;
        case 7:
          from_x = width - 1 - y;
          from_y = height - 1 - x;
          break;
        case 8:
          from_x = width - 1 - y;
          from_y = x;
          break;
        default:
          break;
      }
      const auto from = static_cast<size_t>((from_y * width + from_x) * 3);
      for (size_t c = 0; c < 3; ++c) turned.rgb[out + c] = picture.rgb[from + c];
    }
  }
  return turned;
}
