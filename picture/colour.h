// Colour management: a picture whose file describes its colours (an ICC profile, the H.273
// code points of PNG's cICP or HEIF's nclx box, PNG's gAMA and cHRM) is converted to sRGB with
// Little CMS, the space the tool's output is shown in.
#pragma once

#include <string>

#include "picture/picture.h"

// Converts `picture` from the colours `source` describes to sRGB. Returns "" when it did or
// there was nothing to do, else a German warning, without full stop, saying that the colours
// were taken as sRGB and why.
std::string ConvertToSrgb(Picture& picture, const ColourSource& source);
