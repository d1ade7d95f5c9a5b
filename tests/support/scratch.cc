/*
 * Builds 8-bit bitmaps as exact byte strings and moves such strings between memory and a scratch
 * directory. The makers are layered: a uniform picture becomes a list of equal rows, the rows are
 * padded and joined, and header and palette go in front last, once the pixel bytes are known.
 * Files are written and read in binary mode, so no line ending is translated on the way.
 */
#include "support/scratch.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string MakeHeader(int32_t width, int32_t height, const std::string& pixels) {
  std::string out = "BM";
  // 1078 is 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes. A 10 by
  // 6 picture has rows padded to 12 bytes, so its size comes to 1078 + 72 = 1150.
  PutLittleEndian(out, 1078 + pixels.size(), 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, 1078, 4);
  PutLittleEndian(out, 40, 4);
  // Width and height are not checked against `pixels`: a header may claim 40000 rows with nothing
  // behind it.
  PutLittleEndian(out, static_cast<uint32_t>(width), 4);
  PutLittleEndian(out, static_cast<uint32_t>(height), 4);
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, 8, 2);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, pixels.size(), 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 2835, 4);
  PutLittleEndian(out, 256, 4);
  PutLittleEndian(out, 0, 4);
  for (int i = 0; i < 256; ++i) {  // a grey ramp
    out += std::string(3, static_cast<char>(i));
    out += '\0';
  }
  return out + pixels;
}

std::string MakeBitmapRows(int32_t width, const std::vector<std::string>& rows) {
  // Rounds up to a multiple of 4: width 10 gives 13 / 4 * 4 = 12, width 4 stays 4.
  const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
  std::string pixels;
  for (const std::string& row : rows) {
    if (row.size() != static_cast<size_t>(width)) throw std::logic_error("row width");
    pixels += row + std::string(stride - row.size(), '\0');
  }
  return MakeHeader(width, static_cast<int32_t>(rows.size()), pixels);
}

std::string MakeBitmap(int32_t width, int32_t height, uint8_t index) {
  std::vector<std::string> rows(static_cast<size_t>(height),
                                std::string(static_cast<size_t>(width), static_cast<char>(index)));
  return MakeBitmapRows(width, rows);
}

fs::path MakeScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "quorvant-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

uint32_t LittleEndianAt(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  // Starts at the highest byte: 36 04 (hex) gives 4 * 256 + 54 = 1078.
  for (int i = count - 1; i >= 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
  }
  return value;
}

void WriteFiles(const fs::path& directory, const Files& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream(directory / name, std::ios::binary) << bytes;
  }
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Files ListFiles(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadBytes(entry.path());
  }
  return files;
}
