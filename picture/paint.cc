#include "picture/paint.h"

#include <algorithm>

namespace {

bool Contains(const PixelBox& box, int32_t x, int32_t y) {
  return x >= box.x && y >= box.y && int64_t{x} < int64_t{box.x} + box.width &&
         int64_t{y} < int64_t{box.y} + box.height;
}

// The colour of the line an ink pixel belongs to: the last that contains it, else the first.
Rgb FindLineInk(const PaintRequest& request, int32_t x, int32_t y) {
  for (size_t i = request.lines.size(); i-- > 0;) {
    if (Contains(request.lines[i].box, x, y)) return request.lines[i].ink;
  }
  return request.lines.front().ink;
}

// How far the disc of `radius` reaches left and right at `dy` rows from its centre.
int32_t ReachAtRow(int32_t radius, int32_t dy) {
  int32_t reach = 0;
  while ((reach + 1) * (reach + 1) + dy * dy <= radius * radius) ++reach;
  return reach;
}

void SetPixel(Picture& photo, size_t pixel, Rgb colour) {
  photo.rgb[pixel * 3] = colour.red;
  photo.rgb[pixel * 3 + 1] = colour.green;
  photo.rgb[pixel * 3 + 2] = colour.blue;
}

}  // namespace

PixelBox SurroundLine(const PixelBox& box, int32_t picture_width, int32_t picture_height) {
  // A quarter of the line's height, where an outline or the photo meets the letters' edges.
  const int64_t margin = std::max(2, box.height / 4);
  const int64_t left = std::max<int64_t>(0, box.x - margin);
  const int64_t top = std::max<int64_t>(0, box.y - margin);
  const int64_t right = std::min<int64_t>(picture_width, int64_t{box.x} + box.width + margin);
  const int64_t bottom = std::min<int64_t>(picture_height, int64_t{box.y} + box.height + margin);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

std::vector<uint8_t> GrowMask(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                              int32_t radius) {
  std::vector<uint8_t> grown(mask.size(), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (mask[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] == 0) {
        continue;
      }
      // Each row of the disc around the pixel, within the picture.
      for (int32_t dy = -radius; dy <= radius; ++dy) {
        if (y + dy < 0 || y + dy >= height) continue;
        const int32_t reach = ReachAtRow(radius, dy);
        const int32_t from = std::max(0, x - reach);
        const int32_t to = std::min(width - 1, x + reach);
        uint8_t* row = &grown[static_cast<size_t>(y + dy) * static_cast<size_t>(width)];
        std::fill(row + from, row + to + 1, uint8_t{1});
      }
    }
  }
  return grown;
}

void PaintMask(Picture& photo, const ClassicBitmap& mask, const PaintRequest& request) {
  std::vector<uint8_t> ink(mask.indices.size());
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = mask.indices[i] == 0;
  if (request.outline_width > 0) {
    const std::vector<uint8_t> grown =
        GrowMask(ink, photo.width, photo.height, request.outline_width);
    for (size_t i = 0; i < grown.size(); ++i) {
      if (grown[i] != 0) SetPixel(photo, i, request.outline);
    }
  }
  for (int32_t y = 0; y < photo.height; ++y) {
    for (int32_t x = 0; x < photo.width; ++x) {
      const size_t i =
          static_cast<size_t>(y) * static_cast<size_t>(photo.width) + static_cast<size_t>(x);
      if (ink[i] != 0) SetPixel(photo, i, FindLineInk(request, x, y));
    }
  }
}
