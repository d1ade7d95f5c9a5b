#include "stamp/span.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void MarkBytes(std::span<const uint8_t> text, uint8_t key, std::span<uint8_t> output,
               std::span<uint8_t> marks, size_t from, InkRange& range) {
  for (size_t i = from; i < text.size(); ++i) {
    const bool ink = text[i] != key;
    marks[i] = ink ? 0xFF : 0x00;
    if (!ink) continue;
    output[i] = 0;
    if (range.empty) range.first = i;
    range.empty = false;
    range.last = i;
  }
}

}  // namespace

InkRange MarkInkByBytes(std::span<const uint8_t> text, uint8_t key, std::span<uint8_t> output,
                        std::span<uint8_t> marks) {
  InkRange range;
  MarkBytes(text, key, output, marks, 0, range);
  return range;
}

#if defined(__SSE2__)

InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint8_t> output,
                 std::span<uint8_t> marks) {
  InkRange range;
  const __m128i keys = _mm_set1_epi8(static_cast<char>(key));
  const __m128i ones = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i background =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&text[i])), keys);
    const auto ink_bits = static_cast<unsigned>(~_mm_movemask_epi8(background)) & 0xFFFFu;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&marks[i]), _mm_xor_si128(background, ones));
    if (ink_bits == 0) continue;  // lettering is mostly background: leave the output alone
    __m128i* out = reinterpret_cast<__m128i*>(&output[i]);
    _mm_storeu_si128(out, _mm_and_si128(_mm_loadu_si128(out), background));
    if (range.empty) range.first = i + static_cast<size_t>(__builtin_ctz(ink_bits));
    range.empty = false;
    range.last = i + 31 - static_cast<size_t>(__builtin_clz(ink_bits));
  }
  MarkBytes(text, key, output, marks, i, range);
  return range;
}

#else

InkRange MarkInk(std::span<const uint8_t> text, uint8_t key, std::span<uint8_t> output,
                 std::span<uint8_t> marks) {
  return MarkInkByBytes(text, key, output, marks);
}

#endif
