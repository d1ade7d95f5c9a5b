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

// The ink of `mask` (of the photo's size) painted onto `part`, the outline first: the pixel
// (0, 0) of `part` is the photo's (left, top), and it lies within the photo; the whole photo
// when both are 0 and it is of the mask's size. `mask` holds at least the rows of `part` and
// the outline's width above and below them. Where `painted` is given (a byte for each pixel
// of `part`), each pixel painted is marked 1.
void PaintMaskPart(Picture& part, int32_t left, int32_t top, const ClassicRows& mask,
                   const PaintRequest& request, uint8_t* painted = nullptr);

// The pixels where auto ink is judged for a line: its box and a margin around it, within the
// picture, since the letters' edges meet the photo there too. The box must reach into the
// picture.
PixelBox SurroundLine(const PixelBox& box, int32_t picture_width, int32_t picture_height);

// `mask` (one byte per pixel, 0 or 1) grown by a disc of `radius` pixels.
std::vector<uint8_t> GrowMask(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                              int32_t radius);
