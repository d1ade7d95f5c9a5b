/*
 * Works out in 64-bit integers where a text lands in a picture, and narrows to 16 bits only after
 * the range checks. ComputePlacement's x and y feed ComputeWalkBounds, whose last positions
 * IsWithinReach compares with the highest file position. StampsWhole chains the three, and
 * TakesAnyText puts the one size from GrowToPlaceable to it for both bands. No state is kept
 * between calls.
 */
#include "stamp/rules.h"

#include <algorithm>

namespace {

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }
bool FitsInt16(int64_t value) { return value >= INT16_MIN && value <= INT16_MAX; }

// The largest difference PW - TW whose half still rounds into 16 bits (32767), and the largest
// PH - TH whose top row PH - TH - 1 does.
constexpr int64_t LargestWidthDifference = 2 * int64_t{INT16_MAX};
constexpr int64_t LargestHeightDifference = int64_t{INT16_MAX} + 1;

}  // namespace

int64_t HalveToEven(int64_t d) {
  const int64_t floor_half = (d - (d & 1)) / 2;  // exact: d - (d & 1) is even
  if ((d & 1) == 0) return floor_half;
  // Both neighbours are equally near, so the even one wins: 5 gives 2 and stays, 3 gives 1 and
  // becomes 2, -5 gives -3 and becomes -2.
  return floor_half % 2 == 0 ? floor_half : floor_half + 1;
}

PlacementOutcome ComputePlacement(TextBand band, BitmapSize picture, BitmapSize text) {
  const int64_t d = int64_t{picture.width} - text.width;
  if (!FitsInt32(d)) return {PlacementCheck::Overflow, {}};
  const int64_t x = HalveToEven(d);
  if (!FitsInt16(x)) return {PlacementCheck::Overflow, {}};
  // Tested after the 16-bit range, so a far wider text counts as Overflow instead: a difference of
  // -65537 gives x -32768 and TooWide, -65538 gives -32769 and Overflow.
  if (x < 1) return {PlacementCheck::TooWide, {}};
  int64_t y = 1;
  if (band == TextBand::Top) {
    const int64_t difference = int64_t{picture.height} - text.height;
    if (!FitsInt32(difference) || !FitsInt32(difference - 1)) return {PlacementCheck::Overflow, {}};
    y = difference - 1;
    if (!FitsInt16(y)) return {PlacementCheck::Overflow, {}};
    if (y < 1) return {PlacementCheck::TooHigh, {}};
  } else if (int64_t{text.height} > int64_t{picture.height} - 1) {
    return {PlacementCheck::TooHigh, {}};
  }
  return {PlacementCheck::Fits, {static_cast<int16_t>(x), static_cast<int16_t>(y)}};
}

WalkBounds ComputeWalkBounds(BitmapSize text, Placement placement, int32_t picture_width) {
  WalkBounds bounds;
  if (text.width < 1 || text.height < 1) return bounds;
  bounds.empty = false;
  bounds.last_source = PixelPosition(text.width, text.height, text.width);
  // placement.y counts rows from 0 and PixelPosition from 1, so y + height is already the last
  // row's number: y 1 and height 2 end in row 3.
  bounds.last_destination = PixelPosition(picture_width, int64_t{placement.y} + text.height,
                                          int64_t{placement.x} + text.width);
  return bounds;
}

bool IsWithinReach(const WalkBounds& bounds) {
  return bounds.empty ||
         (bounds.last_source <= LastFilePosition && bounds.last_destination <= LastFilePosition);
}

bool IsTextWithinReach(BitmapSize text) {
  return text.width < 1 || text.height < 1 ||
         PixelPosition(text.width, text.height, text.width) <= LastFilePosition;
}

bool StampsWhole(TextBand band, BitmapSize picture, BitmapSize text) {
  const PlacementOutcome outcome = ComputePlacement(band, picture, text);
  return outcome.check == PlacementCheck::Fits &&
         IsWithinReach(ComputeWalkBounds(text, outcome.placement, picture.width));
}

BitmapSize GrowToPlaceable(BitmapSize picture, BitmapSize text) {
  const auto at_least = [](int64_t wanted, int32_t given) {
    // A wanted size below the given one, even a negative one, yields the given size.
    return static_cast<int32_t>(std::clamp<int64_t>(wanted, given, INT32_MAX));
  };
  return {at_least(int64_t{picture.width} - LargestWidthDifference, text.width),
          at_least(int64_t{picture.height} - LargestHeightDifference, text.height)};
}

bool TakesAnyText(BitmapSize picture) {
  const BitmapSize smallest = GrowToPlaceable(picture, {1, 1});
  return StampsWhole(TextBand::Top, picture, smallest) &&
         StampsWhole(TextBand::Bottom, picture, smallest);
}
