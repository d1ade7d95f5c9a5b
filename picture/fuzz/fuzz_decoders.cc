// One input for all decoders: the first bytes pick the format as in the program itself. A JPEG
// that --paint would retouch in place is painted that way too. The same input's EXIF is found
// and rewritten as --paint --exif-from does, and bare TIFF data is rewritten directly, so that
// the EXIF reader meets hostile blocks too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/exif.h"
#include "picture/picture.h"
#include "picture/retouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeRequest request;
  // Keeps each input fast; the checks are the same.
  request.limits.max_pixels = int64_t{1} << 22;
  request.limits.max_reduced_pixels = int64_t{1} << 24;
  request.limits.max_output_pixels = int64_t{1} << 22;
  request.limits.max_jpeg_memory = int64_t{64} << 20;
  request.max_width = 1024;
  request.max_height = 1024;
  const DecodeResult result = DecodePicture({data, size}, request);
  // A result is a whole picture or an error with a reason, never half of each.
  const bool whole =
      result.error.empty() && result.picture.width > 0 && result.picture.height > 0 &&
      result.picture.rgb.size() ==
          static_cast<size_t>(int64_t{result.picture.width} * result.picture.height * 3);
  if (!whole && result.error.empty()) __builtin_trap();
  if (const std::optional<PictureSize> photo = FindRetouchableJpeg({data, size}, request, false)) {
    RetouchSteps steps;
    // A region through the middle, and every pixel of it painted.
    steps.find_regions = [&] {
      return std::vector<PixelBox>{{photo->width / 4, photo->height / 3, photo->width / 2 + 1, 9}};
    };
    steps.paint = [](std::vector<PhotoBand>& bands) {
      for (PhotoBand& band : bands) {
        std::fill(band.pixels.rgb.begin(), band.pixels.rgb.end(), uint8_t{255});
        std::fill(band.painted.begin(), band.painted.end(), uint8_t{1});
      }
      return std::string();
    };
    // A file, or a reason there is none, never both and never neither.
    const RetouchResult painted = RetouchJpeg({data, size}, request, steps);
    const int outcomes =
        int{!painted.file.empty()} + int{painted.declined} + int{!painted.error.empty()};
    if (outcomes != 1) __builtin_trap();
    // What it writes is a JPEG of the photo's size that decodes without a fault.
    if (!painted.file.empty()) {
      const std::string& file = painted.file;
      const DecodeResult again =
          DecodePicture({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, request);
      if (!again.error.empty() || again.picture.width != photo->width ||
          again.picture.height != photo->height) {
        __builtin_trap();
      }
    }
  }
  const PhotoMetadata metadata = FindPhotoMetadata({data, size});
  const std::string tiff = metadata.exif.empty()
                               ? std::string(reinterpret_cast<const char*>(data), size)
                               : metadata.exif;
  // A rewritten block never grows: the thumbnail is only ever cut off.
  const std::optional<std::string> rewritten = RewriteExif(tiff, {true, true, 640, 480});
  if (rewritten && rewritten->size() > tiff.size()) __builtin_trap();
  return 0;
}
