#include "stamp/span.h"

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

#if defined(__SSE2__)

InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint64_t> ink) {
  const __m128i keys = _mm_set1_epi8(static_cast<char>(key));
  size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i background =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&text[i])), keys);
    const uint64_t bits = ~static_cast<unsigned>(_mm_movemask_epi8(background)) & 0xFFFFu;
    if (i % 64 == 0) ink[i / 64] = 0;
    ink[i / 64] |= bits << (i % 64);
  }
  MarkBytes(text, key, ink, i);
  return RangeOf(ink, InkWords(text.size()));
}

#else

InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint64_t> ink) {
  MarkBytes(text, key, ink, 0);
  return RangeOf(ink, InkWords(text.size()));
}

#endif
