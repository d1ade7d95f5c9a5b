/*
 * Shrinks a picture that arrives one row at a time. Each input row is filtered along its width,
 * then added with its vertical weight to the output rows whose windows cover it; an output row is
 * rounded to bytes once its last input has arrived. For large reductions a box stage averages
 * blocks of pixels first and feeds the means to the same filter as its input rows. All state
 * between calls sits in the reducer, so a caller starts one, passes the rows from the top without
 * gaps, and finishes once.
 */
#include "picture/reduce.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double Lanczos(double x) {
  constexpr double Lobes = 3;
  x = std::abs(x);
  // The formula below is 0/0 at the centre, where its limit is 1.
  if (x < 1e-9) return 1;
  if (x >= Lobes) return 0;
  const double pi_x = std::numbers::pi * x;
  return Lobes * std::sin(pi_x) * std::sin(pi_x / Lobes) / (pi_x * pi_x);
}

// The filter's negative lobes can push a sum past either end near sharp edges: 258.4 becomes 255
// and -3.2 becomes 0 instead of wrapping round.
uint8_t ClampToByte(float value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// One past the last input position that output position `o` reads.
int32_t EndOf(const FilterWeights& weights, size_t o) {
  return weights.first[o] + static_cast<int32_t>(weights.start[o + 1] - weights.start[o]);
}

// The most output rows that take input at the same time: while the last input row of row
// `oldest` arrives, every later row that has begun is open too.
int32_t CountOpenRows(const FilterWeights& down) {
  const size_t rows = down.first.size();
  size_t newest = 0;
  int32_t most = 1;
  // Window starts and ends do not decrease from one output row to the next, so `newest` only moves
  // forward. From 100 rows to 10, output row 0 reads inputs 0 to 35 and row 6 starts at input 35,
  // so seven rows are open together.
  for (size_t oldest = 0; oldest < rows; ++oldest) {
    newest = std::max(newest, oldest);
    while (newest + 1 < rows && down.first[newest + 1] < EndOf(down, oldest)) ++newest;
    most = std::max(most, static_cast<int32_t>(newest - oldest + 1));
  }
  return most;
}

}  // namespace

FilterWeights FormFilterWeights(int32_t from, int32_t to) {
  FilterWeights weights;
  const double scale = static_cast<double>(from) / to;
  const double widen = std::max(1.0, scale);  // a reduction widens the filter by its factor
  const double reach = 3 * widen;
  weights.first.reserve(static_cast<size_t>(to));
  weights.start.reserve(static_cast<size_t>(to) + 1);
  weights.start.push_back(0);
  for (int32_t o = 0; o < to; ++o) {
    // Positions are measured at pixel centres, hence the halves here and in the weights. From 100
    // to 10, output 5 has its centre at 55 and reads inputs 25 to 85; taps that rounding outwards
    // adds beyond the reach get weight 0.
    const double centre = (o + 0.5) * scale;
    const auto lowest = std::max<int32_t>(0, static_cast<int32_t>(std::floor(centre - reach)));
    const auto highest =
        std::min<int32_t>(from - 1, static_cast<int32_t>(std::ceil(centre + reach)));
    const size_t begin = weights.taps.size();
    double total = 0;
    for (int32_t i = lowest; i <= highest; ++i) {
      const double w = Lanczos((i + 0.5 - centre) / widen);
      weights.taps.push_back(static_cast<float>(w));
      total += w;
    }
    // Dividing by the total keeps a flat area at its own value, also at the borders, where the
    // window is cut off and the raw weights add up to less or more.
    for (size_t t = begin; t < weights.taps.size(); ++t) {
      weights.taps[t] = static_cast<float>(weights.taps[t] / total);
    }
    weights.first.push_back(lowest);
    weights.start.push_back(static_cast<uint32_t>(weights.taps.size()));
  }
  return weights;
}

RowReducer StartReducing(int32_t from_width, int32_t from_height, int32_t to_width,
                         int32_t to_height) {
  RowReducer reducer;
  reducer.from_width = from_width;
  reducer.from_height = from_height;
  const size_t row_floats = static_cast<size_t>(to_width) * 3;
  reducer.picture.width = to_width;
  reducer.picture.height = to_height;
  reducer.picture.rgb.resize(row_floats * static_cast<size_t>(to_height));
  reducer.copy = from_width == to_width && from_height == to_height;
  // A copy leaves the weights empty and `ring` at 0, so TakeRow has to branch off before it uses
  // them.
  if (reducer.copy) return reducer;
  reducer.across = FormFilterWeights(from_width, to_width);
  reducer.down = FormFilterWeights(from_height, to_height);
  reducer.ring = CountOpenRows(reducer.down);
  reducer.open.assign(row_floats * static_cast<size_t>(reducer.ring), 0.0f);
  reducer.across_row.assign(row_floats, 0.0f);
  return reducer;
}

void TakeRow(RowReducer& reducer, const uint8_t* rgb) {
  const int32_t y = reducer.rows_taken++;
  // Surplus rows are counted but dropped, as there is no place for them in the picture.
  if (y >= reducer.from_height) return;
  if (reducer.copy) {
    const size_t row_bytes = static_cast<size_t>(reducer.from_width) * 3;
    std::copy(rgb, rgb + row_bytes, &reducer.picture.rgb[static_cast<size_t>(y) * row_bytes]);
    return;
  }
  const FilterWeights& across = reducer.across;
  const size_t width = across.first.size();
  for (size_t x = 0; x < width; ++x) {
    float sum[3] = {0, 0, 0};
    const uint8_t* p = rgb + static_cast<size_t>(across.first[x]) * 3;
    for (uint32_t t = across.start[x]; t < across.start[x + 1]; ++t, p += 3) {
      for (int c = 0; c < 3; ++c) sum[c] += across.taps[t] * p[c];
    }
    for (size_t c = 0; c < 3; ++c) reducer.across_row[x * 3 + c] = sum[c];
  }

  const FilterWeights& down = reducer.down;
  const size_t rows = down.first.size();
  const size_t row_floats = width * 3;
  // Open rows are consecutive and at most `ring` in number, so the remainder gives each its own
  // slot. With a ring of 7, row 9 takes over the slot of row 2, which is finished by then.
  auto slot = [&](size_t o) {
    return &reducer.open[(o % static_cast<size_t>(reducer.ring)) * row_floats];
  };
  for (size_t o = static_cast<size_t>(reducer.first_open); o < rows && down.first[o] <= y; ++o) {
    if (y >= EndOf(down, o)) continue;
    float* sums = slot(o);
    // The slot still holds the sums of an earlier output row, so it is cleared when the first
    // input arrives. A skipped input row could miss this moment.
    if (y == down.first[o]) std::fill(sums, sums + row_floats, 0.0f);
    const float tap = down.taps[down.start[o] + static_cast<uint32_t>(y - down.first[o])];
    for (size_t i = 0; i < row_floats; ++i) sums[i] += tap * reducer.across_row[i];
  }
  // Rows whose last input this was are done.
  while (static_cast<size_t>(reducer.first_open) < rows &&
         EndOf(down, static_cast<size_t>(reducer.first_open)) <= y + 1) {
    // Several rows can finish at once at the bottom edge: from 100 to 10, input row 99 completes
    // output rows 7, 8 and 9.
    const auto o = static_cast<size_t>(reducer.first_open++);
    const float* sums = slot(o);
    uint8_t* out = &reducer.picture.rgb[o * row_floats];
    for (size_t i = 0; i < row_floats; ++i) out[i] = ClampToByte(sums[i]);
  }
}

// The pointer stays on the same row until TakeRowInPlace counts it, so the two calls must
// alternate.
uint8_t* FindRowInPlace(RowReducer& reducer) {
  if (!reducer.copy || reducer.rows_taken >= reducer.from_height) return nullptr;
  const size_t row_bytes = static_cast<size_t>(reducer.from_width) * 3;
  return &reducer.picture.rgb[static_cast<size_t>(reducer.rows_taken) * row_bytes];
}

void TakeRowInPlace(RowReducer& reducer) { ++reducer.rows_taken; }

// Moves the pixels out, so the reducer cannot be used afterwards.
Picture FinishReducing(RowReducer& reducer) { return std::move(reducer.picture); }

int32_t ChooseBoxFactor(int32_t from_width, int32_t from_height, int32_t to_width,
                        int32_t to_height, int32_t multiple) {
  // The sums of a box hold factor² × 255 in 32 bits.
  constexpr int32_t LargestFactor = 4096;
  // From 6000 × 4000 to 500 × 400 the ratios are 12 and 10, which gives 5. With `multiple` 2 that
  // drops to 4, and with 8 it stays 5. The target sides must not be 0.
  int32_t factor = std::min(from_width / to_width, from_height / to_height) / 2;
  // 4096² × 255 is 4,278,190,080, just under 2³².
  factor = std::min(factor, LargestFactor);
  if (factor >= multiple) factor -= factor % multiple;
  return factor < 2 ? 1 : factor;
}

BoxReducer StartBoxReducing(int32_t from_width, int32_t from_height, int32_t to_width,
                            int32_t to_height, int32_t factor) {
  BoxReducer reducer;
  reducer.factor = factor;
  reducer.from_width = from_width;
  reducer.from_height = from_height;
  // The box buffers stay empty here, so rows must come through TakeBoxRow, not TakeBoxSums.
  if (factor == 1) {
    reducer.width = from_width;
    reducer.filter = StartReducing(from_width, from_height, to_width, to_height);
    return reducer;
  }
  // Rounded up so that leftover pixels get a box: 10 pixels at factor 4 make 3 boxes, the last one
  // 2 wide.
  reducer.width = (from_width + factor - 1) / factor;
  const int32_t height = (from_height + factor - 1) / factor;
  const size_t row = static_cast<size_t>(reducer.width) * 3;
  reducer.across.assign(row, 0);
  reducer.sums.assign(row, 0);
  reducer.means.assign(row, 0);
  reducer.filter = StartReducing(reducer.width, height, to_width, to_height);
  return reducer;
}

void TakeBoxRow(BoxReducer& reducer, const uint8_t* rgb) {
  if (reducer.factor == 1) {
    TakeRow(reducer.filter, rgb);
    return;
  }
  const auto factor = static_cast<size_t>(reducer.factor);
  const auto pixels = static_cast<size_t>(reducer.from_width);
  for (size_t box = 0; box < static_cast<size_t>(reducer.width); ++box) {
    uint32_t sum[3] = {0, 0, 0};
    const size_t end = std::min(pixels, (box + 1) * factor);
    for (size_t x = box * factor; x < end; ++x) {
      for (size_t c = 0; c < 3; ++c) sum[c] += rgb[x * 3 + c];
    }
    for (size_t c = 0; c < 3; ++c) reducer.across[box * 3 + c] = sum[c];
  }
  TakeBoxSums(reducer, reducer.across.data());
}

void TakeBoxSums(BoxReducer& reducer, const uint32_t* across) {
  const size_t row = reducer.sums.size();
  for (size_t i = 0; i < row; ++i) reducer.sums[i] += across[i];
  ++reducer.rows_in_box;
  ++reducer.rows_taken;
  // A box row is complete after `factor` rows, or earlier when the input ends.
  if (reducer.rows_in_box < reducer.factor && reducer.rows_taken < reducer.from_height) return;
  const auto factor = static_cast<int64_t>(reducer.factor);
  const int64_t rows = reducer.rows_in_box;
  for (size_t box = 0; box < row / 3; ++box) {
    // Pixels from this box's left edge to the end of the row. For 10 pixels at factor 4, box 2 has
    // 2 left, so its sum is divided by 2 × rows and not by 4 × rows. Adding half the count rounds
    // to the nearest value.
    const int64_t last = reducer.from_width - static_cast<int64_t>(box) * factor;
    const auto count = static_cast<uint64_t>(std::min(factor, last) * rows);
    for (size_t c = 0; c < 3; ++c) {
      reducer.means[box * 3 + c] =
          static_cast<uint8_t>((uint64_t{reducer.sums[box * 3 + c]} + count / 2) / count);
    }
  }
  TakeRow(reducer.filter, reducer.means.data());
  std::fill(reducer.sums.begin(), reducer.sums.end(), 0);
  reducer.rows_in_box = 0;
}

Picture FinishBoxReducing(BoxReducer& reducer) { return FinishReducing(reducer.filter); }
