// The output picture: a byte-for-byte copy of the picture under "quorvant.bmp" in the current
// directory, opened for the transfers and kept open by the run until its final close.
#pragma once

#include <string_view>

#include "bitmap/files.h"

inline constexpr std::string_view OutputName = "quorvant.bmp";

// Copies the picture, opens the copy in ReadWrite, writes its size line and returns its channel.
// A copy that fails ends the run with the failure of the file operation that failed; an output
// that is one of the texts under another name ends it with FailurePathFileAccess before the copy.
// Runs in one folder take their turns: the output is locked from before the copy to its close.
Channel MakeOutputCopy(FileName picture_name, FileName top_name, FileName bottom_name);
