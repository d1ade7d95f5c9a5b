#include "picture/scale.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "stamp/rules.h"

namespace {

double Lanczos(double x) {
  constexpr double Lobes = 3;
  x = std::abs(x);
  if (x < 1e-9) return 1;
  if (x >= Lobes) return 0;
  const double pi_x = std::numbers::pi * x;
  return Lobes * std::sin(pi_x) * std::sin(pi_x / Lobes) / (pi_x * pi_x);
}

// For each output position, the first input position and the weights of the inputs from there.
struct Weights {
  std::vector<int32_t> first;
  std::vector<std::vector<float>> taps;
};

Weights FormWeights(int32_t from, int32_t to) {
  Weights weights;
  const double scale = static_cast<double>(from) / to;
  const double widen = std::max(1.0, scale);  // a reduction widens the filter by its factor
  const double reach = 3 * widen;
  for (int32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * scale;
    const auto lowest = std::max<int32_t>(0, static_cast<int32_t>(std::floor(centre - reach)));
    const auto highest =
        std::min<int32_t>(from - 1, static_cast<int32_t>(std::ceil(centre + reach)));
    std::vector<float> taps;
    double total = 0;
    for (int32_t i = lowest; i <= highest; ++i) {
      const double w = Lanczos((i + 0.5 - centre) / widen);
      taps.push_back(static_cast<float>(w));
      total += w;
    }
    for (float& w : taps) w = static_cast<float>(w / total);
    weights.first.push_back(lowest);
    weights.taps.push_back(std::move(taps));
  }
  return weights;
}

uint8_t ClampToByte(float value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

PictureSize LargestPlaceablePicture() {
  // The rules grow a one-pixel text by as much as the picture exceeds the placeable size, so
  // the largest picture is the one whose smallest text the rules leave as it is.
  const BitmapSize grown = GrowToPlaceable({INT32_MAX, INT32_MAX}, {1, 1});
  return {INT32_MAX - grown.width + 1, INT32_MAX - grown.height + 1};
}

int32_t SmallestPlaceableSide() {
  int32_t side = 1;
  while (!TakesAnyText({side, side})) ++side;
  return side;
}

PictureSize FitPictureSize(PictureSize size, int32_t max_width, int32_t max_height) {
  if (size.width <= max_width && size.height <= max_height) return size;
  const double scale = std::min(static_cast<double>(max_width) / size.width,
                                static_cast<double>(max_height) / size.height);
  const auto width = static_cast<int32_t>(std::lround(size.width * scale));
  const auto height = static_cast<int32_t>(std::lround(size.height * scale));
  return {std::clamp(width, 1, max_width), std::clamp(height, 1, max_height)};
}

namespace {

// Above this reduction the Lanczos filter would weigh too many inputs for each output (its
// weights grow with the factor), so a plain average of whole blocks comes first.
constexpr int32_t LargestFilterReduction = 8;

// The block side that leaves a reduction from `from` to `to` of at most LargestFilterReduction
// for the filter; 1 when no average is needed.
int32_t AverageBlock(int32_t from, int32_t to) {
  const int32_t factor = from / to;
  return factor > LargestFilterReduction ? factor / (LargestFilterReduction / 2) : 1;
}

// The mean of every `block_x` × `block_y` block; a last, partial block averages what it has.
Picture AverageBlocks(const Picture& picture, int32_t block_x, int32_t block_y) {
  Picture averaged;
  averaged.width = (picture.width + block_x - 1) / block_x;
  averaged.height = (picture.height + block_y - 1) / block_y;
  averaged.rgb.resize(RgbOffset(averaged.height, averaged.width, 0));
  std::vector<uint64_t> sums(RgbOffset(1, averaged.width, 0));
  for (int32_t y = 0; y < averaged.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const int32_t last_row = std::min(picture.height, (y + 1) * block_y);
    for (int32_t row = y * block_y; row < last_row; ++row) {
      const uint8_t* in = &picture.rgb[RgbOffset(row, picture.width, 0)];
      for (int32_t x = 0; x < picture.width; ++x) {
        for (int c = 0; c < 3; ++c) sums[RgbOffset(0, 0, x / block_x) + c] += in[x * 3 + c];
      }
    }
    for (int32_t x = 0; x < averaged.width; ++x) {
      const int64_t columns = std::min(picture.width, (x + 1) * block_x) - x * block_x;
      const auto count = static_cast<uint64_t>(columns * (last_row - y * block_y));
      for (int c = 0; c < 3; ++c) {
        averaged.rgb[RgbOffset(y, averaged.width, x) + c] =
            static_cast<uint8_t>((sums[RgbOffset(0, 0, x) + c] + count / 2) / count);
      }
    }
  }
  return averaged;
}

// One row of `picture` filtered along the row to `across`'s width.
void FilterRow(const Picture& picture, int32_t y, const Weights& across, float* out) {
  const size_t row = RgbOffset(y, picture.width, 0) / 3;
  for (size_t x = 0; x < across.taps.size(); ++x) {
    float sum[3] = {0, 0, 0};
    const auto& taps = across.taps[x];
    for (size_t t = 0; t < taps.size(); ++t) {
      const uint8_t* p = &picture.rgb[(row + static_cast<size_t>(across.first[x]) + t) * 3];
      for (int c = 0; c < 3; ++c) sum[c] += taps[t] * p[c];
    }
    for (int c = 0; c < 3; ++c) out[x * 3 + c] = sum[c];
  }
}

// Two passes: along the rows to the new width, then down the columns to the new height. The
// rows of the first pass are made as the second asks for them and kept only while an output
// row still weighs them, so the memory between the passes is a few dozen rows, not a picture.
Picture FilterPicture(const Picture& picture, PictureSize size) {
  const Weights across = FormWeights(picture.width, size.width);
  const Weights down = FormWeights(picture.height, size.height);
  size_t window = 1;
  for (const auto& taps : down.taps) window = std::max(window, taps.size());
  const size_t row_floats = RgbOffset(1, size.width, 0);
  std::vector<float> rows(window * row_floats);
  std::vector<int32_t> held(window, -1);  // which filtered row each slot holds
  const auto filtered = [&](int32_t y) {
    const size_t slot = static_cast<size_t>(y) % window;
    if (held[slot] != y) {
      FilterRow(picture, y, across, &rows[slot * row_floats]);
      held[slot] = y;
    }
    return &rows[slot * row_floats];
  };
  Picture scaled;
  scaled.width = size.width;
  scaled.height = size.height;
  scaled.rgb.resize(RgbOffset(size.height, size.width, 0));
  std::vector<float> sums(row_floats);
  for (int32_t y = 0; y < size.height; ++y) {
    const auto& taps = down.taps[static_cast<size_t>(y)];
    const int32_t first = down.first[static_cast<size_t>(y)];
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (size_t t = 0; t < taps.size(); ++t) {
      const float* p = filtered(first + static_cast<int32_t>(t));
      for (size_t i = 0; i < row_floats; ++i) sums[i] += taps[t] * p[i];
    }
    uint8_t* out = &scaled.rgb[RgbOffset(y, size.width, 0)];
    for (size_t i = 0; i < row_floats; ++i) out[i] = ClampToByte(sums[i]);
  }
  return scaled;
}

}  // namespace

Picture ScalePicture(const Picture& picture, PictureSize size) {
  if (size.width == picture.width && size.height == picture.height) return picture;
  const int32_t block_x = AverageBlock(picture.width, size.width);
  const int32_t block_y = AverageBlock(picture.height, size.height);
  if (block_x == 1 && block_y == 1) return FilterPicture(picture, size);
  return FilterPicture(AverageBlocks(picture, block_x, block_y), size);
}
