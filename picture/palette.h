// Mapping a true-colour picture to the 256-entry palette of the classic layout, entry 0
// reserved for the ink.
#pragma once

#include <string>

#include "companions/classic_bmp.h"
#include "picture/picture.h"

struct IndexedPicture {
  ClassicBitmap bitmap;  // rows top-down, one palette index per pixel
  int colours = 0;       // palette entries in use besides the ink
  bool reduced = false;  // true when the colours had to be reduced
};

// Entry 0 is `ink` and holds exactly the pixels of that colour. Up to 255 other colours are
// kept exactly; more are reduced to 255 with libimagequant, dithered when `dither` is set.
// On failure `error` gets the reason.
IndexedPicture MapToPalette(const Picture& picture, Rgb ink, bool dither, std::string& error);
