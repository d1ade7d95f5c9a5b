// Which text bitmap sizes the stamping tool accepts for a picture, and the choice of a lettering
// size that gives one. Pure arithmetic: sizes in, a size out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

struct PixelSize {
  int64_t width = 0;
  int64_t height = 0;
};

// The smallest lettering size --fit will choose; below it letters stop reading as letters.
inline constexpr int32_t SmallestFitSize = 6;

// Width and height of a bitmap file from its first bytes (little-endian, signed, at offsets 18
// and 22), or nothing when the bytes do not begin with "BM" or end before the height.
std::optional<PixelSize> DecodePictureSize(std::string_view header);

// True when the tool stamps a text bitmap of `text` size, at least one pixel, whole into
// `picture` at the top and at the bottom alike (stamp/rules.h).
bool FitsPicture(PixelSize picture, PixelSize text);

// `natural` grown with background where the picture is so large that the tool's 16-bit
// positions would overflow for a smaller text (GrowToPlaceable of stamp/rules.h).
PixelSize PadForPicture(PixelSize picture, PixelSize natural);

struct FitChoice {
  int32_t size = 0;  // the lettering size passed to the measure
  PixelSize bitmap;  // the bitmap size to write, padding included
};

// The columns a chosen lettering keeps free at each side of the picture: a twentieth of its
// width, so that a line limited by the width does not run up to the edges.
int64_t SideMargin(PixelSize picture);

// The largest lettering size from a tenth of the picture height down to SmallestFitSize whose
// bitmap, as `measure` gives it for a size, fits the picture, leaves the top and bottom texts
// apart and leaves SideMargin free at both sides; where not even the smallest size leaves the
// side margin, the largest that fits at all; nothing when not even the smallest fits. Assumes
// bigger letters take no less room.
std::optional<FitChoice> ChooseFitSize(PixelSize picture, int32_t largest_size,
                                       const std::function<PixelSize(int32_t)>& measure);

// The same check for one given size, as --fit with --size makes it.
std::optional<FitChoice> CheckFitSize(PixelSize picture, int32_t size,
                                      const std::function<PixelSize(int32_t)>& measure);
