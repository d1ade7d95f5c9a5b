// The header pre-read and the header probe: the only header fields the tool uses are the width
// and the height, taken as stored.
#pragma once

#include <string_view>

#include "bitmap/layout.h"

// Opens the file (creating it, empty, when missing), reads every header field, drops them.
void PreReadHeader(std::string_view name);

BitmapSize ReadBitmapSize(std::string_view name);

// ReadBitmapSize, then the size line: label, quoted name, height, width.
BitmapSize ShowBitmapSize(std::string_view label, std::string_view name);
