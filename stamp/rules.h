// The stamping rules as arithmetic alone: where a text goes, whether it fits, and which file
// positions its walk reaches. No console and no file here, so that the tool and the companions
// that make its input link the very same rules: a companion that says "fits" while the tool
// refuses would be a bug that one home for the rules rules out.
#pragma once

#include <cstdint>

#include "bitmap/layout.h"

enum class TextBand { Top, Bottom };

// x: picture columns left of the text. y: the stored picture row (0-based, bottom-up) that
// receives the text's first stored row.
struct Placement {
  int16_t x = 0;
  int16_t y = 0;
};

// Half of d rounded to the nearest integer, an exact half to the even neighbour.
int64_t HalveToEven(int64_t d);

// The placement steps in their order; the first that fails decides. Overflow is failure 6.
enum class PlacementCheck { Fits, Overflow, TooWide, TooHigh };
struct PlacementOutcome {
  PlacementCheck check = PlacementCheck::Fits;
  Placement placement;  // set when the check is Fits
};
PlacementOutcome ComputePlacement(TextBand band, BitmapSize picture, BitmapSize text);

// The last positions that a text's walk reads and writes; a text without pixels has none.
struct WalkBounds {
  bool empty = true;
  int64_t last_source = 0;
  int64_t last_destination = 0;
};
WalkBounds ComputeWalkBounds(BitmapSize text, Placement placement, int32_t picture_width);

// Whether every position of the walk is one the file operations address; a walk that is not
// ends the run with failure 6 before any of its pixels moves.
bool IsWithinReach(const WalkBounds& bounds);

// Whether every pixel of a text lies at a position the file operations address, wherever it
// is stamped.
bool IsTextWithinReach(BitmapSize text);

// Whether the tool stamps a text of this size in this band to its last pixel, with neither a
// stop nor a failure: the placement fits and the walk stays within reach.
bool StampsWhole(TextBand band, BitmapSize picture, BitmapSize text);

// The smallest size, at least `text` in both directions, whose placement in `picture` keeps x
// and the top row within 16 bits: at least PW - 65534 wide and PH - 32768 high. Whether it then
// fits is StampsWhole's to say.
BitmapSize GrowToPlaceable(BitmapSize picture, BitmapSize text);

// Whether some text of at least one pixel is stamped whole in both bands of `picture`.
bool TakesAnyText(BitmapSize picture);
