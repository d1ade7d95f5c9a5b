// Reducing a picture while it is read: rows go in one at a time, top row first, and only the
// output rows that the filter still reaches are held, so memory follows the output size.
// The filter is Lanczos widened by the reduction, so that no detail aliases.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/picture.h"

// For each output position, the first input position and its weights from there on.
struct FilterWeights {
  std::vector<int32_t> first;
  std::vector<uint32_t> start;  // output o's taps are taps[start[o] .. start[o + 1])
  std::vector<float> taps;
};

// Weights that take `from` positions to `to` (`to` ≥ 1); the taps of each position sum to 1.
FilterWeights FormFilterWeights(int32_t from, int32_t to);

struct RowReducer {
  int32_t from_width = 0;
  int32_t from_height = 0;
  FilterWeights across;
  FilterWeights down;
  bool copy = false;  // the same size: rows are taken as they are
  int32_t rows_taken = 0;
  int32_t first_open = 0;         // the oldest output row that still takes input rows
  std::vector<float> open;        // sums of the open output rows, a ring of output rows
  int32_t ring = 0;               // output rows the ring holds
  std::vector<float> across_row;  // the current input row, reduced along the row
  Picture picture;                // the finished rows
};

// Starts a reduction of a `from_width` × `from_height` picture to `to_width` × `to_height`.
// The output's pixel memory is taken here, once.
RowReducer StartReducing(int32_t from_width, int32_t from_height, int32_t to_width,
                         int32_t to_height);

// Takes the next input row: `from_width` pixels, three bytes each.
void TakeRow(RowReducer& reducer, const uint8_t* rgb);

// Where the next row goes when rows are taken as they are (no reduction), so that a decoder can
// write it there itself and save the copy; nullptr when the reducer filters or has every row.
uint8_t* FindRowInPlace(RowReducer& reducer);

// Counts the row a decoder wrote where FindRowInPlace said.
void TakeRowInPlace(RowReducer& reducer);

// The output, once every input row was taken.
Picture FinishReducing(RowReducer& reducer);

// A first, coarse reduction ahead of the filter for large reductions: the mean of each box of
// `factor` × `factor` input pixels, so that the filter's work follows the output and not the
// input. The boxes at the right and bottom edges may be smaller.
struct BoxReducer {
  int32_t factor = 1;
  int32_t from_width = 0;
  int32_t from_height = 0;
  int32_t width = 0;  // boxes along a row
  int32_t rows_in_box = 0;
  int32_t rows_taken = 0;
  std::vector<uint32_t> across;  // one input row summed per box, three sums each
  std::vector<uint32_t> sums;    // the sums of the boxes of the current box row
  std::vector<uint8_t> means;    // the box row's means, handed to `filter`
  RowReducer filter;
};

// The box side that keeps at least twice the output size for the filter, a multiple of
// `multiple` when it can be; 1 when boxes would not help.
int32_t ChooseBoxFactor(int32_t from_width, int32_t from_height, int32_t to_width,
                        int32_t to_height, int32_t multiple);

// Starts a reduction that takes boxes of `factor` first (1: the filter alone).
BoxReducer StartBoxReducing(int32_t from_width, int32_t from_height, int32_t to_width,
                            int32_t to_height, int32_t factor);

// Takes the next input row: `from_width` pixels, three bytes each.
void TakeBoxRow(BoxReducer& reducer, const uint8_t* rgb);

// Takes the next input row already summed per box: `reducer.width` boxes, three sums each.
void TakeBoxSums(BoxReducer& reducer, const uint32_t* across);

// The output, once every input row was taken.
Picture FinishBoxReducing(BoxReducer& reducer);
