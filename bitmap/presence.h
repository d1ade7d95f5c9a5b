// The presence check: an input file of length 0 counts as missing (the header pre-read has
// created every missing one), is reported, deleted, and stops the run.
#pragma once

#include <string_view>

#include "bitmap/files.h"

// Returns only when the file holds at least one byte.
void CheckPresence(FileName name, std::string_view label);
