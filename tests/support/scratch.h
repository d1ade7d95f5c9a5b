// The small bitmaps the tests feed the tool, and the scratch directories they run in.
// Free of GoogleTest, so that fuzz targets link it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // file name -> exact bytes

// A valid 8-bit bitmap: 54-byte header, 256-entry palette, rows padded to 4, all pixels `index`.
std::string MakeBitmap(int32_t width, int32_t height, uint8_t index);

// The same with the stored rows given (row 0 at the bottom), each exactly `width` bytes.
std::string MakeBitmapRows(int32_t width, const std::vector<std::string>& rows);

// A bitmap header (and palette) claiming any size, with `pixels` bytes after it.
std::string MakeHeader(int32_t width, int32_t height, const std::string& pixels = "");

// A fresh directory under the system's temporary directory.
fs::path MakeScratchDirectory();

// The unsigned little-endian number of `count` bytes (1 to 4) at byte `at`, 0-based; throws
// std::out_of_range past the end, so that a short file fails the test rather than reading on.
uint32_t LittleEndianAt(const std::string& bytes, size_t at, int count);

void WriteFiles(const fs::path& directory, const Files& files);
std::string ReadBytes(const fs::path& path);

// Every regular file directly in `directory` with its bytes.
Files ListFiles(const fs::path& directory);
