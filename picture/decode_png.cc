// PNG through libpng's simplified reading interface: it reports every fault as a status with a
// message (no long jumps through this code), and turns grey, palette, 16-bit and transparent
// images alike into 8-bit RGBA.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

constexpr int64_t PngPixelsPerByte = 1032 * 8;

DecodeResult Fail(const std::string& text) {
  DecodeResult result;
  result.error = "PNG: " + text;
  return result;
}

// The end chunk, which the reading interface does not insist on: without it the file has
// been cut short, even when all image data happens to be there.
bool HasEndChunk(std::span<const uint8_t> bytes) {
  static constexpr uint8_t End[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return std::search(bytes.begin(), bytes.end(), std::begin(End), std::end(End)) != bytes.end();
}

}  // namespace

DecodeResult DecodePng(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    // A failed start has already freed what it took.
    return Fail(TranslateLibraryMessage("libpng", image.message));
  }
  std::string size_error = CheckPictureSize(image.width, image.height, limits);
  // Deflate packs at most 1032 bytes into one, and a byte holds at most 8 pixels: a file far
  // smaller than that for its pixels is a bomb.
  if (size_error.empty() && int64_t{image.width} * image.height >
                                static_cast<int64_t>(bytes.size()) * PngPixelsPerByte) {
    size_error = "die Datei (" + std::to_string(bytes.size()) + " Byte) kann keine " +
                 std::to_string(int64_t{image.width} * image.height) + " Pixel enthalten";
  }
  if (!size_error.empty()) {
    png_image_free(&image);
    return Fail(size_error);
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    return Fail(TranslateLibraryMessage("libpng", image.message));
  }
  if (!HasEndChunk(bytes)) return Fail("die Datei endet vor dem IEND-Block");
  DecodeResult result;
  Picture& picture = result.picture;
  picture.width = static_cast<int32_t>(image.width);
  picture.height = static_cast<int32_t>(image.height);
  const size_t pixels = rgba.size() / 4;
  picture.rgb.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t alpha = rgba[i * 4 + 3];
    for (size_t c = 0; c < 3; ++c) picture.rgb[i * 3 + c] = BlendOverWhite(rgba[i * 4 + c], alpha);
  }
  return result;
}
