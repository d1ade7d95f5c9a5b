// A text row's ink found sixty-four bytes at a time where the processor has SSE2 (every x86-64 has
// it), one byte at a time elsewhere. Memory in, bits out: no file and no ending here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The first and last index of an ink byte; `empty` when the row holds none.
struct InkRange {
  bool empty = true;
  size_t first = 0;
  size_t last = 0;
};

// The words that hold one bit for each of `bytes` bytes.
constexpr size_t InkWords(size_t bytes) { return (bytes + 63) / 64; }

// For every index i of `text`: bit i % 64 of ink[i / 64] is set when text[i] differs from `key`
// (the byte is ink) and clear otherwise; bits past the text's end are clear. `ink` holds at
// least InkWords(text.size()) words.
InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint64_t> ink);
