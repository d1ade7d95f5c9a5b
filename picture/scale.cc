#include "picture/scale.h"

#include <algorithm>
#include <cmath>

#include "stamp/rules.h"

PictureSize LargestPlaceablePicture() {
  // The rules grow a one-pixel text by as much as the picture exceeds the placeable size, so
  // the largest picture is the one whose smallest text the rules leave as it is.
  const BitmapSize grown = GrowToPlaceable({INT32_MAX, INT32_MAX}, {1, 1});
  return {INT32_MAX - grown.width + 1, INT32_MAX - grown.height + 1};
}

int32_t SmallestPlaceableSide() {
  int32_t side = 1;
  while (!TakesAnyText({side, side})) ++side;
  return side;
}

PictureSize FitPictureSize(PictureSize size, int32_t max_width, int32_t max_height) {
  if (size.width <= max_width && size.height <= max_height) return size;
  const double scale = std::min(static_cast<double>(max_width) / size.width,
                                static_cast<double>(max_height) / size.height);
  const auto width = static_cast<int32_t>(std::lround(size.width * scale));
  const auto height = static_cast<int32_t>(std::lround(size.height * scale));
  return {std::clamp(width, 1, max_width), std::clamp(height, 1, max_height)};
}
