/*
 * Finds the bytes of a row that differ from its key and zeroes their counterparts in a second
 * buffer. With SSE2, sixteen bytes are compared at once and what does not fill a block goes byte
 * by byte, so no load leaves the range asked for. The other branch does the same with single
 * bytes.
 */
#include "bitmap/ink.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace {

__m128i KeysOf(InkRow row) { return _mm_set1_epi8(static_cast<char>(row.key)); }

__m128i LoadSixteen(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Bit j set where byte j of the sixteen at `at` is ink.
unsigned InkLanes(InkRow row, size_t at, __m128i keys) {
  // The compare marks background, so the complement marks ink. It also sets the upper sixteen
  // bits, and without the mask a blank block would look like ink.
  return ~static_cast<unsigned>(
             _mm_movemask_epi8(_mm_cmpeq_epi8(LoadSixteen(row.text + at), keys))) &
         0xFFFFu;
}

}  // namespace

size_t NextInk(InkRow row, size_t from, size_t to) {
  const __m128i keys = KeysOf(row);
  for (; from + 16 <= to; from += 16) {
    if (const unsigned lanes = InkLanes(row, from, keys); lanes != 0)
      return from + static_cast<size_t>(__builtin_ctz(lanes));
  }
  for (; from < to; ++from) {
    if (IsInk(row, from)) return from;
  }
  return to;
}

size_t LastInkBefore(InkRow row, size_t before) {
  const __m128i keys = KeysOf(row);
  for (; before >= 16; before -= 16) {
    // The leading zeros are counted from bit 31, so 31 minus them is the highest lane with ink:
    // lanes 0x8000 give 31 - 16 = 15, the byte at before - 1.
    if (const unsigned lanes = InkLanes(row, before - 16, keys); lanes != 0)
      return before - 16 + 31 - static_cast<size_t>(__builtin_clz(lanes));
  }
  while (!IsInk(row, before - 1)) --before;
  return before - 1;
}

// A byte the key's compare finds equal is kept by the AND, an ink byte becomes 0.
void ClearInk(uint8_t* bytes, InkRow row, size_t first, size_t last) {
  const __m128i keys = KeysOf(row);
  size_t i = first;
  for (; i + 16 <= last + 1; i += 16) {
    auto* lanes = reinterpret_cast<__m128i*>(bytes + (i - first));
    const __m128i keep = _mm_cmpeq_epi8(LoadSixteen(row.text + i), keys);
    _mm_storeu_si128(lanes, _mm_and_si128(keep, _mm_loadu_si128(lanes)));
  }
  for (; i <= last; ++i) {
    if (IsInk(row, i)) bytes[i - first] = 0;
  }
}

#else

size_t NextInk(InkRow row, size_t from, size_t to) {
  while (from < to && !IsInk(row, from)) ++from;
  return from;
}

size_t LastInkBefore(InkRow row, size_t before) {
  while (!IsInk(row, before - 1)) --before;
  return before - 1;
}

void ClearInk(uint8_t* bytes, InkRow row, size_t first, size_t last) {
  for (size_t i = first; i <= last; ++i) {
    if (IsInk(row, i)) bytes[i - first] = 0;
  }
}

#endif
