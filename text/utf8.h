// UTF-8 text to Unicode code points, strictly: a malformed sequence is refused, never guessed.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

// The code points of `text`, or nothing when it is not well-formed UTF-8 (stray or missing
// continuation bytes, overlong forms, surrogates, values above U+10FFFF).
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text);
