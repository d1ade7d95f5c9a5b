// A text row's ink, found and set in memory: byte i of the row is ink where it differs from the
// key, the text's first pixel. Sixteen bytes at a time where the processor has SSE2 (every x86-64
// has it), one at a time elsewhere. Memory in, memory out: no file and no ending here.
#pragma once

#include <cstddef>
#include <cstdint>

struct InkRow {
  const uint8_t* text = nullptr;
  uint8_t key = 0;
};

inline bool IsInk(InkRow row, size_t i) { return row.text[i] != row.key; }

// The first ink index in [from, to), or `to` when there is none.
size_t NextInk(InkRow row, size_t from, size_t to);

// The last ink index below `before`, which there is.
size_t LastInkBefore(InkRow row, size_t before);

// Sets 0 in bytes[i - first] for every ink index i from `first` to `last`, and changes no other.
void ClearInk(uint8_t* bytes, InkRow row, size_t first, size_t last);
