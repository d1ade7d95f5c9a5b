// The placement arithmetic on any sizes. The rounding is checked against the floating-point
// unit's own round-half-to-even, exact for every value the sizes can produce; the outcome and
// the fit it promises against the rules for each step; the walk bounds against the positions of
// the walk's first and last pixel worked out in 128 bits.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "stamp/rules.h"

namespace {

struct FuzzSizes {
  BitmapSize picture;
  BitmapSize text;
  int16_t x = 0;  // a placement of its own, for the walk bounds on any placement
  int16_t y = 0;
  bool bottom = false;
  int64_t halve = 0;  // any 64-bit value, for the halving alone
};

// Unused bytes stay zero, so that short inputs still mean something.
FuzzSizes DecodeSizes(const uint8_t* data, size_t size) {
  uint8_t bytes[29] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  auto word = [&](size_t at) {
    return static_cast<int32_t>(uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 |
                                uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24);
  };
  FuzzSizes sizes;
  sizes.picture = {word(0), word(4)};
  sizes.text = {word(8), word(12)};
  sizes.x = static_cast<int16_t>(bytes[16] | bytes[17] << 8);
  sizes.y = static_cast<int16_t>(bytes[18] | bytes[19] << 8);
  sizes.bottom = (bytes[20] & 1) != 0;
  uint64_t halve = 0;
  for (size_t i = 0; i < 8; ++i) halve |= uint64_t{bytes[21 + i]} << (8 * i);
  sizes.halve = static_cast<int64_t>(halve);
  return sizes;
}

// Exact while |d| < 2^53: d / 2 is then representable and nearbyint rounds ties to even.
int64_t HalfByFloatingPoint(int64_t d) {
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(d) / 2.0));
}

bool InRange16(int64_t value) { return value >= -32768 && value <= 32767; }
bool InRange32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// The steps of the placement rules in their order, the first that fails deciding.
PlacementCheck ModelCheck(bool bottom, BitmapSize picture, BitmapSize text, Placement& placed) {
  const int64_t d = int64_t{picture.width} - int64_t{text.width};
  if (!InRange32(d)) return PlacementCheck::Overflow;
  const int64_t x = HalfByFloatingPoint(d);
  if (!InRange16(x)) return PlacementCheck::Overflow;
  if (x < 1) return PlacementCheck::TooWide;
  int64_t y = 1;
  if (!bottom) {
    const int64_t first = int64_t{picture.height} - int64_t{text.height};
    if (!InRange32(first) || !InRange32(first - 1)) return PlacementCheck::Overflow;
    y = first - 1;
    if (!InRange16(y)) return PlacementCheck::Overflow;
    if (y < 1) return PlacementCheck::TooHigh;
  } else if (text.height >= picture.height) {
    return PlacementCheck::TooHigh;
  }
  placed = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  return PlacementCheck::Fits;
}

__int128 Stride128(int64_t width) { return (__int128{width} + 3) / 4 * 4; }

void CheckWalkBounds(BitmapSize text, Placement placement, int32_t picture_width,
                     const std::string& detail) {
  const WalkBounds bounds = ComputeWalkBounds(text, placement, picture_width);
  const bool empty = text.width < 1 || text.height < 1;
  RequireThat(bounds.empty == empty, "walk emptiness", detail);
  if (empty) return;
  const __int128 last_source =
      1078 + __int128{text.height - int64_t{1}} * Stride128(text.width) + text.width;
  const __int128 last_destination =
      1078 + (__int128{placement.y} + text.height - 1) * Stride128(picture_width) + placement.x +
      text.width;
  RequireThat(__int128{bounds.last_source} == last_source, "last source position", detail);
  RequireThat(__int128{bounds.last_destination} == last_destination, "last destination position",
              detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RequireThat(std::fegetround() == FE_TONEAREST, "rounding mode");
  const FuzzSizes sizes = DecodeSizes(data, size);
  const std::string detail =
      "picture " + std::to_string(sizes.picture.width) + " x " +
      std::to_string(sizes.picture.height) + ", text " + std::to_string(sizes.text.width) + " x " +
      std::to_string(sizes.text.height) + (sizes.bottom ? ", bottom" : ", top") + ", placement " +
      std::to_string(sizes.x) + "," + std::to_string(sizes.y) + ", halve " +
      std::to_string(sizes.halve);

  // Halving: exact against the floating-point unit where it is exact, by its defining
  // properties everywhere else.
  const int64_t half = HalveToEven(sizes.halve);
  const __int128 twice_off = __int128{half} * 2 - sizes.halve;
  RequireThat(twice_off >= -1 && twice_off <= 1, "half is not the nearest integer", detail);
  RequireThat(twice_off == 0 || half % 2 == 0, "a tie must round to the even neighbour", detail);
  const int64_t small = sizes.halve % (int64_t{1} << 40);
  RequireThat(HalveToEven(small) == HalfByFloatingPoint(small), "halving a small value", detail);

  const TextBand band = sizes.bottom ? TextBand::Bottom : TextBand::Top;
  const PlacementOutcome outcome = ComputePlacement(band, sizes.picture, sizes.text);
  Placement want{};
  const PlacementCheck want_check = ModelCheck(sizes.bottom, sizes.picture, sizes.text, want);
  RequireThat(outcome.check == want_check, "placement outcome", detail);
  if (outcome.check == PlacementCheck::Fits) {
    const Placement got = outcome.placement;
    RequireThat(got.x == want.x && got.y == want.y, "placement position", detail);
    // The promised fit: the text's columns inside the picture row, and for the top band exactly
    // one stored row of the picture after it.
    RequireThat(got.x >= 1 && int64_t{got.x} + sizes.text.width <= sizes.picture.width,
                "the text's columns leave the picture row", detail);
    if (sizes.bottom) {
      RequireThat(got.y == 1 && sizes.text.height <= int64_t{sizes.picture.height} - 1,
                  "bottom rows", detail);
    } else {
      RequireThat(got.y >= 1 && int64_t{got.y} + sizes.text.height == sizes.picture.height - 1,
                  "top rows", detail);
    }
    CheckWalkBounds(sizes.text, got, sizes.picture.width, detail);
  }
  CheckWalkBounds(sizes.text, {sizes.x, sizes.y}, sizes.picture.width, detail);
  return 0;
}
