#include "picture/paint.h"

#include <algorithm>
#include <cstring>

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
    const uint8_t* row = &mask[static_cast<size_t>(y) * static_cast<size_t>(width)];
    // A run of ink grows as one: the discs of its pixels cover each row of the disc from the
    // run's start less the reach to its end plus the reach.
    for (int32_t start = 0; start < width; ++start) {
      if (row[start] == 0) continue;
      int32_t end = start;
      while (end + 1 < width && row[end + 1] != 0) ++end;
      for (int32_t dy = std::max(-radius, -y); dy <= radius && y + dy < height; ++dy) {
        const int32_t reach = ReachAtRow(radius, dy);
        uint8_t* into = &grown[static_cast<size_t>(y + dy) * static_cast<size_t>(width)];
        std::fill(into + std::max(0, start - reach), into + std::min(width, end + reach + 1),
                  uint8_t{1});
      }
      start = end;
    }
  }
  return grown;
}

void PaintMaskPart(Picture& part, int32_t left, int32_t top, const ClassicRows& mask,
                   const PaintRequest& request, uint8_t* painted) {
  const auto width = static_cast<size_t>(part.width);
  if (request.outline_width > 0) {
    // Only the ink within the outline's reach of the part can reach into it.
    const int32_t radius = request.outline_width;
    const int32_t first_row = std::max(0, top - radius);
    const int32_t last_row = std::min(mask.height, top + part.height + radius);
    const int32_t first_column = std::max(0, left - radius);
    const int32_t last_column = std::min(mask.width, left + part.width + radius);
    const auto reach = static_cast<size_t>(last_column - first_column);
    std::vector<uint8_t> ink(static_cast<size_t>(last_row - first_row) * reach);
    for (int32_t y = first_row; y < last_row; ++y) {
      const uint8_t* from = FindClassicRow(mask, y) + first_column;
      uint8_t* into = &ink[static_cast<size_t>(y - first_row) * reach];
      for (size_t x = 0; x < reach; ++x) into[x] = from[x] == 0;
    }
    const std::vector<uint8_t> grown =
        GrowMask(ink, last_column - first_column, last_row - first_row, radius);
    for (int32_t y = 0; y < part.height; ++y) {
      const uint8_t* row = &grown[static_cast<size_t>(top + y - first_row) * reach +
                                  static_cast<size_t>(left - first_column)];
      for (size_t x = 0; x < width; ++x) {
        if (row[x] == 0) continue;
        const size_t pixel = static_cast<size_t>(y) * width + x;
        SetPixel(part, pixel, request.outline);
        if (painted != nullptr) painted[pixel] = 1;
      }
    }
  }
  for (int32_t y = 0; y < part.height; ++y) {
    const uint8_t* row = FindClassicRow(mask, top + y) + left;
    // Most of a row is photo: memchr passes over it to the next ink byte.
    for (size_t x = 0; x < width; ++x) {
      const void* ink = std::memchr(row + x, 0, width - x);
      if (ink == nullptr) break;
      x = static_cast<size_t>(static_cast<const uint8_t*>(ink) - row);
      const size_t pixel = static_cast<size_t>(y) * width + x;
      SetPixel(part, pixel, FindLineInk(request, left + static_cast<int32_t>(x), top + y));
      if (painted != nullptr) painted[pixel] = 1;
    }
  }
}
