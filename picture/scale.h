// The size a decoded picture is scaled down to (reduce.h does the scaling): one the stamping
// tool takes. The limits are those of the tool's placement rules (stamp/rules.h), not figures
// of this program's own.
#pragma once

#include <cstdint>

#include "picture/picture.h"

struct PictureSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The largest picture into which the tool places every text, down to one pixel, without the
// text having to be widened or heightened first (GrowToPlaceable): a picture larger in either
// direction would overflow the tool's 16-bit positions for the smallest texts.
PictureSize LargestPlaceablePicture();

// The smallest side a square picture needs before it takes any text at all (TakesAnyText).
int32_t SmallestPlaceableSide();

// The size that fits within `max_width` × `max_height` with the aspect ratio kept; the
// picture's own size when it fits already. Never below 1 × 1.
PictureSize FitPictureSize(PictureSize size, int32_t max_width, int32_t max_height);
