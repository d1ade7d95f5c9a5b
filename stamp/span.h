// A text row's ink found and marked in the receiving output bytes, sixteen bytes at a time where
// the processor has SSE2 (every x86-64 has it), one byte at a time elsewhere. Memory in, memory
// out: no file and no ending here.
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

// For every index i of `text`: a byte that differs from `key` is ink, so output[i] becomes 0 and
// marks[i] 0xFF; any other leaves output[i] as it is and sets marks[i] to 0. `output` and
// `marks` are at least as long as `text`.
InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint8_t> output,
                 std::span<uint8_t> marks);

// The same one byte at a time: the portable fallback, and the reference the wide path is
// tested against.
InkRange MarkInkByBytes(std::span<const uint8_t> text, uint8_t key, std::span<uint8_t> output,
                        std::span<uint8_t> marks);
