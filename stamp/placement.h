// Where a text goes in the picture and whether it fits, with its report lines: centred, the top
// text one row below the top edge, the bottom text one row above the bottom edge. The
// arithmetic itself is in stamp/rules.h.
#pragma once

#include "bitmap/layout.h"
#include "stamp/rules.h"

// Computes the placement and writes its two report lines; a text that does not fit ends the run
// with the band's message and "STOP!", an out-of-range value with failure 6.
Placement PlaceText(TextBand band, BitmapSize picture, BitmapSize text);
