// The header pre-read and the header probe: the only header fields the tool uses are the width
// and the height, taken as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bitmap/files.h"
#include "bitmap/layout.h"

// The file header and the information header up to the last field the pre-read reads.
inline constexpr size_t HeaderBytes = 54;

// Opens the file (creating it, empty, when missing) and reads every header field. Only one thing
// is kept of them: whether they prove the file to be in another layout than the classic one.
bool PreReadHeader(FileName name);

// Whether a header proves that its file is not in the classic layout, which the tool assumes
// without testing it: a file that starts with "BM", whose information header size is one of the
// known ones, and that states a bit count other than 8, a compression, or a pixel data offset
// other than 1078. `held` of the bytes came from the file; a field it does not hold whole is
// unset, and so is a bit count or an offset of 0. Nothing else proves anything.
bool ProvesOtherLayout(std::span<const uint8_t, HeaderBytes> header, size_t held);

// The warning, on standard error, that the file of `name` proved another layout: the run's
// result is unusable.
void PutLayoutWarning(FileName name);

BitmapSize ReadBitmapSize(FileName name);

// ReadBitmapSize, then the size line: label, quoted name, height, width.
BitmapSize ShowBitmapSize(std::string_view label, FileName name);
