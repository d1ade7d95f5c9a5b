// The classic 8-bit layout the stamping tool reads, and writing a file so that a failure
// never leaves half of one behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/prepare.h"

// 14-byte file header, 40-byte information header with every field filled in, exactly 256
// palette entries, pixel data at offset 1078, rows bottom-up, each padded to 4 bytes.
std::vector<uint8_t> EncodeClassicBmp(const IndexedPicture& picture);

// Writes `bytes` to a temporary file beside `path` and renames it to `path`. On failure the
// temporary file is removed, `path` is untouched and the result is the reason.
std::string WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes);

// The whole of a regular file, at most `largest` bytes; on failure `error` gets the reason.
std::vector<uint8_t> ReadWholeFile(const std::string& path, int64_t largest, std::string& error);
