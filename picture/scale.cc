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

Picture ScalePicture(const Picture& picture, PictureSize size) {
  if (size.width == picture.width && size.height == picture.height) return picture;
  // Two passes: along the rows to the new width, then down the columns to the new height.
  const Weights across = FormWeights(picture.width, size.width);
  const Weights down = FormWeights(picture.height, size.height);
  std::vector<float> middle(RgbOffset(picture.height, size.width, 0));
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < size.width; ++x) {
      float sum[3] = {0, 0, 0};
      const auto& taps = across.taps[static_cast<size_t>(x)];
      const size_t row = RgbOffset(y, picture.width, 0) / 3;
      for (size_t t = 0; t < taps.size(); ++t) {
        const uint8_t* p =
            &picture.rgb[(row + static_cast<size_t>(across.first[static_cast<size_t>(x)]) + t) * 3];
        for (int c = 0; c < 3; ++c) sum[c] += taps[t] * p[c];
      }
      float* out = &middle[RgbOffset(y, size.width, x)];
      for (int c = 0; c < 3; ++c) out[c] = sum[c];
    }
  }
  Picture scaled;
  scaled.width = size.width;
  scaled.height = size.height;
  scaled.rgb.resize(RgbOffset(size.height, size.width, 0));
  for (int32_t y = 0; y < size.height; ++y) {
    const auto& taps = down.taps[static_cast<size_t>(y)];
    const auto first = static_cast<size_t>(down.first[static_cast<size_t>(y)]);
    for (int32_t x = 0; x < size.width; ++x) {
      float sum[3] = {0, 0, 0};
      for (size_t t = 0; t < taps.size(); ++t) {
        const float* p =
            &middle[((first + t) * static_cast<size_t>(size.width) + static_cast<size_t>(x)) * 3];
        for (int c = 0; c < 3; ++c) sum[c] += taps[t] * p[c];
      }
      uint8_t* out = &scaled.rgb[RgbOffset(y, size.width, x)];
      for (int c = 0; c < 3; ++c) out[c] = ClampToByte(sum[c]);
    }
  }
  return scaled;
}

