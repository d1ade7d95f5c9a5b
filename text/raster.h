// The text bitmap file the lettering is drawn into, and a one-bit picture of lettering in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Palette index of the background: white, and the first pixel byte of every bitmap written.
inline constexpr uint8_t BackgroundIndex = 255;
// Palette index of the lettering: black.
inline constexpr uint8_t InkIndex = 0;

// Where a line's ink goes: the byte of the top-left pixel of the line's box, the step from one
// row of the box to the row below it (negative where rows are stored bottom-up) and the byte
// that marks ink. Whoever makes one sees to it that the whole box lies in the buffer.
struct InkCanvas {
  uint8_t* top_left = nullptr;
  ptrdiff_t row_step = 0;
  uint8_t ink = 1;
};

struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> ink;  // width * height, top row first; 1 is ink, 0 background
};

// The canvas of a raster as large as the line, top row first.
InkCanvas RasterCanvas(Raster& raster);

// The complete bitmap file of `width` x `height` pixels in the classic layout
// (EncodeClassicBitmap), with a grey palette from black at 0 to white at 255, every pixel
// BackgroundIndex: the one buffer the lettering is then drawn into.
std::string MakeBlankBitmapFile(int32_t width, int32_t height);

// The canvas that sets InkIndex into `file`, a MakeBlankBitmapFile of `width` x `height`, for a
// line of `line_width` x `line_height` (each at most the file's) centred in it, an odd remainder
// going to the right and to the bottom.
InkCanvas CentreInFile(std::string& file, int32_t width, int32_t height, int64_t line_width,
                       int64_t line_height);
