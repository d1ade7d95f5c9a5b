// Paints the texts the tool stamped into a prepared picture onto the photo itself, in true
// colour: the ink is every pixel the tool left at palette index 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companions/classic_bmp.h"
#include "picture/ink.h"
#include "picture/picture.h"

struct PaintLine {
  PixelBox box;  // where the line was stamped
  Rgb ink;
};

struct PaintRequest {
  // In stamping order, at least one. Where boxes overlap the later line wins; ink outside
  // every box takes the first line's colour.
  std::vector<PaintLine> lines;
  int32_t outline_width = 0;  // 0: no outline; else the ink grown by a disc of this radius
  Rgb outline;
};

// The ink of `mask` (of the photo's size) painted onto `photo`, the outline first.
void PaintMask(Picture& photo, const ClassicBitmap& mask, const PaintRequest& request);

// The pixels where auto ink is judged for a line: its box and a margin around it, within the
// picture, since the letters' edges meet the photo there too. The box must reach into the
// picture.
PixelBox SurroundLine(const PixelBox& box, int32_t picture_width, int32_t picture_height);

// `mask` (one byte per pixel, 0 or 1) grown by a disc of `radius` pixels.
std::vector<uint8_t> GrowMask(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                              int32_t radius);
