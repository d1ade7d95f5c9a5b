// Pictures for the tests, written in every input format by code of the test's own (BMP) or
// with the libraries (PNG, JPEG); the classic output decoded back simply and independently;
// and running quorvant-picture in a scratch directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process_run.h"
#include "support/scratch.h"

struct Colour {
  uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A picture given as palette and indices, top row first; `Colours()` expands it.
struct Sample {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Colour> palette;
  std::vector<uint8_t> indices;  // width * height, top row first
  std::vector<Colour> Colours() const;
};

// `width` × `height` with `palette_size` of the test colours, every colour used. Colour 2 of
// the test colours is black, colour 4 white. Even rows hold runs of three equal pixels, odd
// rows mostly neighbours that differ.
Sample MakeSample(int32_t width, int32_t height, int palette_size);
// Smooth gradients with many more than 255 colours, a block of black and one of near-black.
std::vector<Colour> MakeGradient(int32_t width, int32_t height);

std::string EncodeGreyPng(int32_t width, int32_t height, const std::vector<uint8_t>& grey);
std::string EncodePalettePng(const Sample& sample);
std::string EncodeRgbaPng(int32_t width, int32_t height, const std::vector<Colour>& colours,
                          uint8_t alpha);
std::string EncodeRgbPng(int32_t width, int32_t height, const std::vector<Colour>& colours);
// Adam7-interlaced, which arrives in passes over the whole picture.
std::string EncodeInterlacedPng(int32_t width, int32_t height, const std::vector<Colour>& colours);
// How EncodeJpeg codes: the luma's sampling factors (libjpeg's default 2 × 2 gives 4:2:0, 1 × 1
// full chroma), progressive or sequential, a restart marker every so many rows of MCUs or every
// so many MCUs (0: none), Huffman tables made for the picture alone or the standard's.
struct JpegCoding {
  int luma_across = 2;
  int luma_down = 2;
  bool progressive = false;
  int restart_rows = 0;
  int restart_mcus = 0;
  bool own_tables = false;
};
std::string EncodeJpeg(int32_t width, int32_t height, const std::vector<Colour>& colours,
                       int quality, const JpegCoding& coding = {});

// How a test BMP is laid out.
struct BmpLayout {
  int bits = 8;              // 1, 4, 8 with a palette; 16, 24, 32 true colour
  int header_size = 40;      // 12, 40, 108 or 124
  bool top_down = false;     // negative height
  int palette_entries = -1;  // -1: 2^bits; fewer writes a short palette and says so
  bool run_length = false;   // RLE8 for 8 bits, RLE4 for 4 bits
  bool bit_fields = false;   // 16 and 32 bits: explicit masks (5-6-5, or A8R8G8B8 with alpha)
};
std::string EncodeBmp(const Sample& sample, const BmpLayout& layout);
// A BMP with a 40-byte header and the given palette, compression and pixel bytes as they are.
std::string AssembleBmp(int32_t width, int32_t height, int bits, uint32_t compression,
                        const std::vector<Colour>& palette, const std::string& pixels);
std::string EncodeTrueColourBmp(int32_t width, int32_t height, const std::vector<Colour>& colours,
                                const BmpLayout& layout);

// The output as the tests read it: every header field checked against the classic layout
// (reported as test failures), then palette and indices, top row first.
struct Classic {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Colour> palette;   // always 256 entries when the layout was right
  std::vector<uint8_t> indices;  // top row first
  std::vector<Colour> Colours() const;
};
Classic DecodeClassic(const std::string& bytes);

using PictureRun = RunOutcome;
// A fresh directory "run" inside a fresh scratch directory.
std::filesystem::path MakeRunDirectory();
// Runs quorvant-picture with `args` in a directory made by MakeRunDirectory.
PictureRun RunPicture(const std::filesystem::path& directory, const std::vector<std::string>& args);

void PutLittleEndian(std::string& out, uint64_t value, int bytes);

// A PNG chunk of the type and data given, with its length and checksum.
std::string PngChunk(const std::string& type_and_data);
// EXIF data (TIFF, without the "Exif" header) holding one entry: the orientation.
std::string MakeExifOrientation(int orientation, bool big_endian);
// The file with that EXIF data where a camera puts it: an eXIf chunk after the PNG's header
// chunk, an APP1 segment after the JPEG's start marker.
std::string AddPngExif(const std::string& png, const std::string& tiff);
std::string AddJpegExif(const std::string& jpeg, const std::string& tiff);
