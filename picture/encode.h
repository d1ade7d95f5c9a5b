// The true-colour files quorvant-picture writes: binary PPM for quorvant-card to read back, and
// PNG or JPEG for the finished card. Each gives the whole file, or "" with `error` set to a
// German reason when the library failed (in practice: memory ran out).
#pragma once

#include <span>
#include <string>

#include "picture/picture.h"

// "P6\n<width> <height>\n255\n" and the rows top-down.
std::string EncodePpm(const Picture& picture);

// 8 bits per channel, RGB, not interlaced; `exif` (TIFF data, may be empty) in an eXIf chunk.
std::string EncodePng(const Picture& picture, std::span<const uint8_t> exif, std::string& error);

// Quality 95 without chroma subsampling, so that thin coloured letters keep their colour;
// `exif` (TIFF data, may be empty) goes into an APP1 segment right after the start marker.
inline constexpr int JpegQuality = 95;
std::string EncodeJpeg(const Picture& picture, std::span<const uint8_t> exif, std::string& error);

// The most TIFF data an APP1 segment holds after its "Exif\0\0".
inline constexpr size_t LargestJpegExif = 65533 - 6;
