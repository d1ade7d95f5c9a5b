#include "text/fit.h"

#include <algorithm>
#include <cstdint>

namespace {

int64_t DecodeLittleEndianSigned32(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return uint32_t{static_cast<uint8_t>(bytes[at + i])}; };
  const uint32_t value = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  return static_cast<int32_t>(value);
}

// The tool's halving: exact, an odd difference going to the even neighbour.
int64_t HalveToEven(int64_t d) {
  const int64_t floor_half = d >= 0 ? d / 2 : -((-d + 1) / 2);
  if (d % 2 == 0) return floor_half;
  return floor_half % 2 == 0 ? floor_half : floor_half + 1;
}

// Where the tool's pixel positions end (signed 32-bit); a bigger text file cannot be read whole.
constexpr int64_t LastReachableByte = INT32_MAX;

std::optional<FitChoice> Accept(PixelSize picture, int32_t size, PixelSize natural) {
  // Two texts as high as this leave at least the picture's own rows between them.
  if (2 * natural.height > picture.height - 2) return std::nullopt;
  const PixelSize bitmap = PadForPicture(picture, natural);
  if (!FitsPicture(picture, bitmap)) return std::nullopt;
  return FitChoice{size, bitmap};
}

}  // namespace

std::optional<PixelSize> DecodePictureSize(std::string_view header) {
  if (header.size() < 26 || header.substr(0, 2) != "BM") return std::nullopt;
  return PixelSize{DecodeLittleEndianSigned32(header, 18), DecodeLittleEndianSigned32(header, 22)};
}

bool FitsPicture(PixelSize picture, PixelSize text) {
  if (text.width < 1 || text.height < 1) return false;
  const int64_t x = HalveToEven(picture.width - text.width);
  if (x < 1 || x > 32767) return false;
  const int64_t top_y = picture.height - text.height - 1;
  if (top_y < 1 || top_y > 32767) return false;
  if (text.height > picture.height - 1) return false;
  const int64_t stride = (text.width + 3) / 4 * 4;
  return 1078 + stride * text.height <= LastReachableByte;
}

PixelSize PadForPicture(PixelSize picture, PixelSize natural) {
  return {std::max(natural.width, picture.width - 65534),
          std::max(natural.height, picture.height - 32768)};
}

std::optional<FitChoice> CheckFitSize(PixelSize picture, int32_t size,
                                      const std::function<PixelSize(int32_t)>& measure) {
  return Accept(picture, size, measure(size));
}

std::optional<FitChoice> ChooseFitSize(PixelSize picture, int32_t largest_size,
                                       const std::function<PixelSize(int32_t)>& measure) {
  const int64_t tenth = picture.height / 10;
  const auto start =
      static_cast<int32_t>(std::clamp<int64_t>(tenth, SmallestFitSize, largest_size));
  if (std::optional<FitChoice> choice = CheckFitSize(picture, start, measure)) return choice;
  std::optional<FitChoice> fitting = CheckFitSize(picture, SmallestFitSize, measure);
  if (!fitting || start <= SmallestFitSize) return fitting;
  // Bisect between a size that fits and one that does not.
  int32_t too_big = start;
  while (too_big - fitting->size > 1) {
    const int32_t middle = fitting->size + (too_big - fitting->size) / 2;
    if (std::optional<FitChoice> choice = CheckFitSize(picture, middle, measure)) {
      fitting = choice;
    } else {
      too_big = middle;
    }
  }
  return fitting;
}
