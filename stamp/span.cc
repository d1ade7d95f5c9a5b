#include "stamp/span.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void MarkBytes(std::span<const uint8_t> text, uint8_t key, std::span<uint64_t> ink, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (i % 64 == 0) ink[i / 64] = 0;
    if (text[i] != key) ink[i / 64] |= uint64_t{1} << (i % 64);
  }
}

}  // namespace

#if defined(__SSE2__)

namespace {

// Bit j set where the sixteen bytes at `bytes` differ from `keys` in byte j.
uint64_t DifferingLanes(const uint8_t* bytes, __m128i keys) {
  const __m128i same =
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), keys);
  return ~static_cast<unsigned>(_mm_movemask_epi8(same)) & 0xFFFFu;
}

}  // namespace

// A whole word of ink bits from four compares, kept in a register until it is stored; the words
// that hold ink noted on the way, so only the last, partial word is looked at again.
InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint64_t> ink) {
  const __m128i keys = _mm_set1_epi8(static_cast<char>(key));
  const uint8_t* bytes = text.data();
  size_t i = 0;
  size_t first_word = SIZE_MAX;
  size_t last_word = 0;
  for (; i + 64 <= text.size(); i += 64) {
    const uint64_t word =
        DifferingLanes(bytes + i, keys) | DifferingLanes(bytes + i + 16, keys) << 16 |
        DifferingLanes(bytes + i + 32, keys) << 32 | DifferingLanes(bytes + i + 48, keys) << 48;
    ink[i / 64] = word;
    if (word != 0) {
      if (first_word == SIZE_MAX) first_word = i / 64;
      last_word = i / 64;
    }
  }
  const size_t partial_word = i / 64;
  for (; i + 16 <= text.size(); i += 16) {
    if (i % 64 == 0) ink[i / 64] = 0;
    ink[i / 64] |= DifferingLanes(bytes + i, keys) << (i % 64);
  }
  MarkBytes(text, key, ink, i);
  if (partial_word < InkWords(text.size()) && ink[partial_word] != 0) {
    first_word = std::min(first_word, partial_word);
    last_word = partial_word;
  }
  if (first_word == SIZE_MAX) return InkRange{};
  return InkRange{
      .empty = false,
      .first = first_word * 64 + static_cast<size_t>(__builtin_ctzll(ink[first_word])),
      .last = last_word * 64 + 63 - static_cast<size_t>(__builtin_clzll(ink[last_word]))};
}

#else

namespace {

InkRange RangeOf(std::span<const uint64_t> ink, size_t words) {
  InkRange range;
  for (size_t word = 0; word < words; ++word) {
    if (ink[word] == 0) continue;
    if (range.empty) range.first = word * 64 + static_cast<size_t>(__builtin_ctzll(ink[word]));
    range.empty = false;
    range.last = word * 64 + 63 - static_cast<size_t>(__builtin_clzll(ink[word]));
  }
  return range;
}

}  // namespace

InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint64_t> ink) {
  MarkBytes(text, key, ink, 0);
  return RangeOf(ink, InkWords(text.size()));
}

#endif
