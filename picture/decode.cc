/*
 * Turns the bytes of a picture file into an RGB picture that fits the requested size.
 * DecodePicture lets the leading bytes choose a decoder, plans the output size from the stored
 * size and orientation, then reduces, converts colour and turns, in that order. Failures travel as
 * text in an error field, where an empty string means success, and the first one ends the work;
 * trouble with colour becomes only a warning. Size limits are applied in stages: CheckPictureSize
 * serves decoders that know just the header, PlanReduction judges sides, pixels to reduce and
 * pixels to output.
 */
#include <string>
#include <utility>

#include "picture/colour.h"
#include "picture/orientation.h"
#include "picture/picture.h"
#include "picture/reduce.h"
#include "picture/scale.h"

namespace {

std::string TooLarge(int64_t width, int64_t height, int64_t largest) {
  return "Bild zu groß: " + std::to_string(width) + " × " + std::to_string(height) +
         " Pixel (höchstens " + std::to_string(largest) + " Pixel)";
}

std::string CheckEmpty(int64_t width, int64_t height) {
  if (width >= 1 && height >= 1) return "";
  return "ungültige Bildgröße " + std::to_string(width) + " × " + std::to_string(height);
}

std::string CheckSides(int64_t width, int64_t height, const DecodeLimits& limits) {
  // Zero and negative sides are refused first, since they would pass the upper limits below. A
  // side equal to max_side is still accepted.
  if (std::string error = CheckEmpty(width, height); !error.empty()) return error;
  if (width > limits.max_side || height > limits.max_side) {
    return "Bild zu groß: " + std::to_string(width) + " × " + std::to_string(height) +
           " Pixel (höchstens " + std::to_string(limits.max_side) + " Pixel je Seite)";
  }
  return "";
}

bool StartsWith(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
  // A file too short to hold the text simply does not match, so callers may probe any offset
  // without checking the length themselves.
  if (bytes.size() < at + text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: '\x89' would then be -119 and never equal the byte
    // 137.
    if (bytes[at + i] != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

// The brands of the ISO file type box that name a still picture coded with HEVC or AV1.
bool IsHeifFile(std::span<const uint8_t> bytes) {
  // An ISO file begins with a four-byte box size, so the type stands at 4 and the major brand at
  // 8. The compatible brands further on are not consulted.
  if (!StartsWith(bytes, 4, "ftyp")) return false;
  for (std::string_view brand :
       {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
    if (StartsWith(bytes, 8, brand)) return true;
  }
  return false;
}

StoredPicture DecodeStored(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  if (StartsWith(bytes, 0, "\x89PNG")) return DecodePng(bytes, request);
  if (StartsWith(bytes, 0, "\xFF\xD8\xFF")) return DecodeJpeg(bytes, request);
  if (StartsWith(bytes, 0, "BM")) return DecodeBmp(bytes, request);
  if (StartsWith(bytes, 0, "P6")) return DecodePpm(bytes, request);
  // RIFF also holds sound and video, so the form type after the four-byte length has to match too.
  if (StartsWith(bytes, 0, "RIFF") && StartsWith(bytes, 8, "WEBP")) {
    return DecodeWebp(bytes, request);
  }
  if (IsHeifFile(bytes)) return DecodeHeif(bytes, request);
  StoredPicture stored;
  stored.error = bytes.empty() ? "die Datei ist leer"
                               : "unbekanntes Bildformat (erwartet PNG, JPEG, BMP, WebP, HEIF "
                                 "oder AVIF)";
  return stored;
}

}  // namespace

// The search is case-sensitive and the first matching group wins, so the order of the tests
// decides: a message with both "truncated" and "CRC" is reported as ending too early. The
// library's own words always follow in brackets, so "Premature end of file" stays readable behind
// the German text.
std::string TranslateLibraryMessage(const std::string& library, const std::string& message) {
  const auto says = [&](const char* words) { return message.find(words) != std::string::npos; };
  std::string german;
  if (says("memory") || says("Insufficient")) {
    german = "zu wenig Arbeitsspeicher";
  } else if (says("Premature end") || says("Not enough") || says("Read Error") ||
             says("truncated") || says("too short") || says("unexpected end")) {
    german = "die Datei endet zu früh";
  } else if (says("CRC")) {
    german = "eine Prüfsumme stimmt nicht, die Datei ist beschädigt";
  } else if (says("Unsupported") || says("unsupported") || says("not supported")) {
    german = "diese Art Bild wird nicht unterstützt";
  } else if (says("Not a") || says("signature") || says("SOI")) {
    german = "die Datei hat nicht den Aufbau ihres Formats";
  } else {
    german = "die Datei ist beschädigt";
  }
  return german + " (" + library + ": " + message + ")";
}

std::string CheckPictureSize(int64_t width, int64_t height, const DecodeLimits& limits) {
  if (std::string error = CheckEmpty(width, height); !error.empty()) return error;
  // Each factor is below 2^32 wherever this is called, so the product cannot overflow. The
  // sides are judged once the picture is read, before it is reduced (PlanReduction).
  if (width > limits.max_pixels || height > limits.max_pixels ||
      width * height > limits.max_pixels) {
    return TooLarge(width, height, limits.max_pixels);
  }
  return "";
}

// Reads four bytes and writes three for each pixel, so `rgb` needs room for 3 * `pixels` bytes.
// The alpha is used up here and the result is opaque.
void LayRgbaOver(const uint8_t* rgba, uint8_t* rgb, size_t pixels, Backdrop under) {
  for (size_t x = 0; x < pixels; ++x, rgba += 4, rgb += 3) {
    rgb[0] = BlendOver(rgba[0], rgba[3], under.red);
    rgb[1] = BlendOver(rgba[1], rgba[3], under.green);
    rgb[2] = BlendOver(rgba[2], rgba[3], under.blue);
  }
}

// The limits of the request apply to the picture as shown, but the plan is given in stored
// orientation because reduction runs before turning. For a picture stored as 4000 × 3000 that
// swaps its sides, 3000 × 4000 is fitted; if that yields 600 × 800, the plan says 800 × 600.
ReductionPlan PlanReduction(int64_t width, int64_t height, int orientation,
                            const DecodeRequest& request) {
  ReductionPlan plan;
  // This must come first: the product below and the casts to 32 bits rely on sides already held to
  // max_side.
  plan.error = CheckSides(width, height, request.limits);
  if (plan.error.empty() && width * height > request.limits.max_reduced_pixels) {
    plan.error = TooLarge(width, height, request.limits.max_reduced_pixels);
  }
  if (!plan.error.empty()) return plan;
  const bool swap = SwapsSides(orientation) && !request.keep_orientation;
  const PictureSize stored{static_cast<int32_t>(width), static_cast<int32_t>(height)};
  const PictureSize shown = swap ? PictureSize{stored.height, stored.width} : stored;
  const PictureSize fitted = FitPictureSize(shown, request.max_width, request.max_height);
  // Widened before multiplying, as 50000 × 50000 is already more than 32 signed bits hold.
  if (int64_t{fitted.width} * fitted.height > request.limits.max_output_pixels) {
    plan.error = "das Ergebnis hätte " + std::to_string(fitted.width) + " × " +
                 std::to_string(fitted.height) + " Pixel, mehr als die " +
                 std::to_string(request.limits.max_output_pixels) +
                 " Pixel, die quorvant-picture schreibt; --max-width oder --max-height "
                 "verkleinert es";
    return plan;
  }
  plan.width = swap ? fitted.height : fitted.width;
  plan.height = swap ? fitted.width : fitted.height;
  return plan;
}

DecodeResult DecodePicture(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  StoredPicture stored = DecodeStored(bytes, request);
  DecodeResult result;
  if (!stored.error.empty()) {
    result.error = std::move(stored.error);
    return result;
  }
  // Planned from the stored size, not from `picture`, which a decoder may have reduced already.
  const ReductionPlan plan =
      PlanReduction(stored.stored_width, stored.stored_height, stored.orientation, request);
  if (!plan.error.empty()) {
    result.error = plan.error;
    return result;
  }
  const bool swap = SwapsSides(stored.orientation) && !request.keep_orientation;
  // The full size is reported as the viewer sees it, before any reduction.
  result.full_width = swap ? stored.stored_height : stored.stored_width;
  result.full_height = swap ? stored.stored_width : stored.stored_height;
  // Comes after the plan, so a request for the size alone still reports decoding errors and
  // exceeded limits.
  if (request.size_only) {
    // Whether the decoder read the pixels or only the header, none are handed on.
    result.picture.width = swap ? plan.height : plan.width;
    result.picture.height = swap ? plan.width : plan.height;
    return result;
  }
  Picture& picture = stored.picture;
  if (picture.width != plan.width || picture.height != plan.height) {
    // A decoder that holds the whole picture, or one whose own reduction stopped short.
    RowReducer reducer = StartReducing(picture.width, picture.height, plan.width, plan.height);
    const size_t row_bytes = static_cast<size_t>(picture.width) * 3;
    for (int32_t y = 0; y < picture.height; ++y) {
      TakeRow(reducer, &picture.rgb[static_cast<size_t>(y) * row_bytes]);
    }
    // `picture` refers to stored.picture, so this replaces the large pixels and the steps below
    // see only the reduced ones.
    picture = FinishReducing(reducer);
  }
  // On the reduced picture, where it is least work.
  if (request.manage_colour) {
    if (std::string warning = ConvertToSrgb(picture, stored.colour); !warning.empty()) {
      result.warnings.push_back(std::move(warning));
    }
  }
  // Without turning, the pixels are moved rather than copied.
  if (request.keep_orientation || stored.orientation == Upright) {
    result.picture = std::move(picture);
  } else {
    result.picture = OrientPicture(picture, stored.orientation);
  }
  return result;
}
