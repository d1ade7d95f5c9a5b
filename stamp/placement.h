// Where a text goes in the picture and whether it fits: centred, the top text one row below the
// top edge, the bottom text one row above the bottom edge.
#pragma once

#include <cstdint>
#include <optional>

#include "bitmap/header.h"

enum class TextBand { Top, Bottom };

// x: picture columns left of the text. y: the stored picture row (0-based, bottom-up) that
// receives the text's first stored row.
struct Placement {
  int16_t x = 0;
  int16_t y = 0;
};

// The arithmetic alone, for tables of cases: a failure number (6) or which check failed.
enum class PlacementCheck { Fits, Overflow, TooWide, TooHigh };
struct PlacementOutcome {
  PlacementCheck check = PlacementCheck::Fits;
  Placement placement;
};
PlacementOutcome ComputePlacement(TextBand band, BitmapSize picture, BitmapSize text);

// Half of d rounded to the nearest integer, an exact half to the even neighbour.
int64_t HalveToEven(int64_t d);

// Computes the placement and writes its two report lines; a text that does not fit ends the run
// with the band's message and "STOP!", an out-of-range value with failure 6.
Placement PlaceText(TextBand band, BitmapSize picture, BitmapSize text);
