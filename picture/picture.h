// The picture as every stage of quorvant-picture sees it: true colour, top row first, three
// bytes per pixel (red, green, blue). Transparency is already laid over the background, the
// picture turned upright and reduced to the size asked for by the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top-down, no padding
};

// A rectangle of the picture in pixels, rows top-down, (x, y) its top-left corner.
struct PixelBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// How much a decoder may take: a file whose header claims more is refused before any pixel
// memory is taken. The program's own limits are generous; the fuzzer passes smaller ones.
struct DecodeLimits {
  int64_t max_pixels = int64_t{1} << 26;  // a picture that is held whole while it is read
  // A picture that is reduced while it is read, so that only the output is held: a camera's
  // largest. The filter's weights grow with each side, which keeps each side within bounds.
  int64_t max_reduced_pixels = int64_t{1} << 31;
  int64_t max_side = int64_t{1} << 18;
  int64_t max_output_pixels = int64_t{1} << 26;  // the picture that is handed on
  // What libjpeg may take for a picture it must hold whole: a progressive file keeps every
  // coefficient of the picture until its last scan, whatever the output's size. Baseline
  // files are read row by row and need far less.
  int64_t max_jpeg_memory = int64_t{512} << 20;
};

struct Backdrop {
  uint8_t red = 255;
  uint8_t green = 255;
  uint8_t blue = 255;
};

// What the caller wants of the decoded picture.
struct DecodeRequest {
  // The box the picture must fit, as it is shown: a larger one is reduced, the sides' ratio
  // kept. Where the format can, it is reduced while it is read.
  int32_t max_width = INT32_MAX;
  int32_t max_height = INT32_MAX;
  bool keep_orientation = false;  // leave the rows as stored, whatever the camera recorded
  bool manage_colour = true;      // convert the colours the file describes to sRGB
  // Only the size the picture would have: a JPEG or PNG is read no further than its header
  // (every check on the header is made all the same); other formats are decoded whole.
  bool size_only = false;
  Backdrop background;  // what transparent pixels are laid over
  DecodeLimits limits;
};

// A decoded picture, or the reason there is none. `error` is a German sentence without a
// trailing full stop, empty when `picture` holds the result.
struct DecodeResult {
  Picture picture;
  // The size of the picture in the file, the way it is shown: before any reduction.
  int32_t full_width = 0;
  int32_t full_height = 0;
  std::string error;
  // What went less well than asked without stopping the run, as German sentences without a
  // full stop: a colour profile that could not be used, say.
  std::vector<std::string> warnings;
};

// Finds the format from the first bytes (PNG, JPEG, BMP, PPM, WebP, HEIF or AVIF) and decodes the
// whole file held in `bytes`. Never reads outside `bytes`, whatever the file claims.
DecodeResult DecodePicture(std::span<const uint8_t> bytes, const DecodeRequest& request = {});

// No real colour profile comes near this; a file that claims a larger one is not believed.
constexpr size_t LargestColourProfile = size_t{4} << 20;

// How the file defines its colours; all empty: sRGB.
struct ColourSource {
  std::string profile;   // an embedded ICC profile, as stored
  size_t oversized = 0;  // the size of an embedded profile larger than LargestColourProfile
  bool linked = false;   // the file names a profile in a file elsewhere (never opened)
  bool broken = false;   // the file holds a profile whose pieces do not fit together
  // Code points of ITU-T H.273 (PNG cICP, HEIF nclx); 0 when not given.
  int primaries = 0;
  int transfer = 0;
  const char* coding = "";  // where those came from: "cICP" or "nclx"
  // PNG gAMA in hundred-thousandths (45455 is 1/2.2) and cHRM's chromaticities (white, red,
  // green, blue, x and y each); 0 when absent. An sRGB chunk sets `srgb`.
  int32_t gamma = 0;
  double chromaticities[8] = {};
  bool srgb = false;
};

// What each decoder behind it gives: the picture as stored, either whole or already reduced
// while read to the size `PlanReduction` gives, with the size the file holds and the
// orientation the camera recorded (orientation.h).
struct StoredPicture {
  Picture picture;
  int32_t stored_width = 0;
  int32_t stored_height = 0;
  int orientation = 1;
  ColourSource colour;
  std::string error;  // as in DecodeResult
};
StoredPicture DecodeBmp(std::span<const uint8_t> bytes, const DecodeRequest& request);
// Binary PPM (P6) with a largest value of 255, as quorvant-picture writes it.
StoredPicture DecodePpm(std::span<const uint8_t> bytes, const DecodeRequest& request);
StoredPicture DecodePng(std::span<const uint8_t> bytes, const DecodeRequest& request);
StoredPicture DecodeJpeg(std::span<const uint8_t> bytes, const DecodeRequest& request);
StoredPicture DecodeWebp(std::span<const uint8_t> bytes, const DecodeRequest& request);
StoredPicture DecodeHeif(std::span<const uint8_t> bytes, const DecodeRequest& request);

// A decoding library's (English) message as a German sentence, the library's words kept behind
// it as a detail: "die Datei endet zu früh (libjpeg: Premature end of JPEG file)".
std::string TranslateLibraryMessage(const std::string& library, const std::string& message);

// The error text for a header that claims more pixels than `limits` allow for a picture held
// whole, or "" when it fits.
std::string CheckPictureSize(int64_t width, int64_t height, const DecodeLimits& limits);

// The index of the first byte of pixel (x, y) in rows `width` pixels wide, three bytes each.
inline size_t RgbOffset(int64_t y, int64_t width, int64_t x) {
  return static_cast<size_t>((y * width + x) * 3);
}

// The size, as stored, that a decoder that reduces while it reads delivers for a stored picture
// of `width` × `height` with `orientation`; or the reason it cannot (too large to read, or
// an output too large without the options that reduce it).
struct ReductionPlan {
  int32_t width = 0;
  int32_t height = 0;
  std::string error;
};
ReductionPlan PlanReduction(int64_t width, int64_t height, int orientation,
                            const DecodeRequest& request);

// Lays `pixels` RGBA pixels over `under`, giving RGB.
void LayRgbaOver(const uint8_t* rgba, uint8_t* rgb, size_t pixels, Backdrop under);

// Lays a pixel's `value` with `alpha` (0 transparent, 255 opaque) over `under`.
inline uint8_t BlendOver(uint8_t value, uint8_t alpha, uint8_t under) {
  return static_cast<uint8_t>((value * alpha + under * (255 - alpha) + 127) / 255);
}
