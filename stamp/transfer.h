// The keyed pixel transfer: every text pixel whose byte differs from the text's first pixel
// byte (its key) becomes palette index 0 in the output picture. A walk over the text in stored
// row order, a row's ink written in spans (bitmap/walk.h), leaving what writes of single bytes
// in that order leave.
#pragma once

#include <cstdint>
#include <string_view>

#include "bitmap/files.h"
#include "bitmap/layout.h"
#include "stamp/rules.h"

// Opens the text file on a channel of its own, stamps its ink through `output`, closes it.
// A walk whose positions would leave the file position range ends the run with failure 6
// before any pixel moves.
void StampText(FileName name, BitmapSize text, Placement placement, int32_t picture_width,
               Channel output);
