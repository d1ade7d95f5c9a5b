// The tool's own texts are kept as code page 437 bytes; this writes them in the encoding the
// user's locale expects. Names typed by the user are never re-encoded. One table of code page
// 437 serves both directions: the companions keep their texts in UTF-8 and write them as code
// page 437 where the locale is not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Chooses, once at start, whether own texts go out as UTF-8 (else as their CP437 bytes).
void ChooseUtf8Output(bool utf8);

// The CP437 text in the chosen output encoding.
std::string EncodeOwnText(std::string_view cp437);

// The same into `into`, without the heap, as far as `room` bytes take whole characters; returns
// the bytes used.
size_t EncodeOwnTextInto(std::string_view cp437, char* into, size_t room);

// The UTF-8 form of one CP437 byte.
std::string Cp437ToUtf8(unsigned char byte);

// UTF-8 text (the companions' own texts) as CP437 bytes, from the same table: '×' becomes 'x',
// any other character CP437 lacks '?'.
std::string Utf8ToCp437(std::string_view utf8);

// Characters in output bytes: code points under UTF-8 (continuation bytes do not count),
// bytes otherwise.
size_t CountCharacters(std::string_view bytes);

// Bytes of the character that starts at bytes[at], under the chosen encoding.
size_t CharacterLength(std::string_view bytes, size_t at);
