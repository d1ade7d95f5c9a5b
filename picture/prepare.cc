/*
 * Prepares a decoded picture for stamped text: it reads and formats ink colours, chooses black or
 * white ink from the picture itself, fits and resamples the picture, and maps it to a palette.
 * Resampling works out a weight table for each axis and runs them as two passes over a float
 * buffer. The palette step keeps up to 255 colours besides the ink exactly and hands anything
 * richer to libimagequant. Entry 0 belongs to the ink throughout, so a pixel has index 0 exactly
 * when it had the ink's colour. The functions share no state beyond constants.
 */
#include "picture/prepare.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

namespace {

struct NamedColour {
  std::string_view name;
  Rgb colour;
};

// Names must be in lower case here, since ParseInkColour folds the input's A to Z before
// comparing. The ß and ü are compared byte for byte, so a capital Ü does not match.
constexpr NamedColour ColourNames[] = {
    {"black", {0, 0, 0}},       {"schwarz", {0, 0, 0}},    {"white", {255, 255, 255}},
    {"weiss", {255, 255, 255}}, {"weiß", {255, 255, 255}}, {"red", {255, 0, 0}},
    {"rot", {255, 0, 0}},       {"green", {0, 128, 0}},    {"gruen", {0, 128, 0}},
    {"grün", {0, 128, 0}},      {"blue", {0, 0, 255}},     {"blau", {0, 0, 255}},
    {"yellow", {255, 255, 0}},  {"gelb", {255, 255, 0}},   {"grey", {128, 128, 128}},
    {"gray", {128, 128, 128}},  {"grau", {128, 128, 128}},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The index of the first byte of pixel (x, y) in rows `width` pixels wide, three bytes each.
size_t Offset(int64_t y, int64_t width, int64_t x) {
  // The product is formed in 64 bits, so two large 32-bit sides cannot overflow it. With y =
  // height and x = 0 the result is the byte count of the whole picture, which callers use to size
  // buffers.
  return static_cast<size_t>((y * width + x) * 3);
}

// Undoes the sRGB curve, giving 0 to 1. Averages have to be taken over light, not over the stored
// levels.
double LinearLight(uint8_t value) {
  const double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The mean relative luminance of rows [first, first + count).
double MeasureBandLuminance(const Picture& picture, int32_t first, int32_t count) {
  double sum = 0;
  for (int32_t y = first; y < first + count; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgb[Offset(y, picture.width, x)];
      // The three weights add up to 1, so a white band measures 1 and a black one 0.
      sum += 0.2126 * LinearLight(p[0]) + 0.7152 * LinearLight(p[1]) + 0.0722 * LinearLight(p[2]);
    }
  }
  return sum / (static_cast<double>(count) * picture.width);
}

double Lanczos(double x) {
  constexpr double Lobes = 3;
  x = std::abs(x);
  // At zero the formula below would be 0 / 0; its limit there is 1.
  if (x < 1e-9) return 1;
  if (x >= Lobes) return 0;
  const double pi_x = std::numbers::pi * x;
  return Lobes * std::sin(pi_x) * std::sin(pi_x / Lobes) / (pi_x * pi_x);
}

// For each output position, the first input position and the weights of the inputs from there.
struct Weights {
  std::vector<int32_t> first;
  std::vector<std::vector<float>> taps;
};

// Halving 6 pixels to 3 gives scale 2 and reach 6. Output 0 then has its centre at 1.0 and takes
// inputs 0 to 5, the range -5 to 7 being cut to the picture.
Weights FormWeights(int32_t from, int32_t to) {
  Weights weights;
  const double scale = static_cast<double>(from) / to;
  const double widen = std::max(1.0, scale);  // a reduction widens the filter by its factor
  const double reach = 3 * widen;
  for (int32_t o = 0; o < to; ++o) {
    // Pixel centres lie at half positions, on both sides; without the halves the result would
    // shift against the source.
    const double centre = (o + 0.5) * scale;
    const auto lowest = std::max<int32_t>(0, static_cast<int32_t>(std::floor(centre - reach)));
    const auto highest =
        std::min<int32_t>(from - 1, static_cast<int32_t>(std::ceil(centre + reach)));
    std::vector<float> taps;
    double total = 0;
    for (int32_t i = lowest; i <= highest; ++i) {
      const double w = Lanczos((i + 0.5 - centre) / widen);
      taps.push_back(static_cast<float>(w));
      total += w;
    }
    // Dividing by the total makes the weights add up to 1, also where the edge of the picture cut
    // some off, so a flat area keeps its level.
    for (float& w : taps) w = static_cast<float>(w / total);
    weights.first.push_back(lowest);
    weights.taps.push_back(std::move(taps));
  }
  return weights;
}

// The filter has negative weights, so a sum beside a hard edge can fall below 0 or above 255.
uint8_t ClampToByte(float value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::optional<Rgb> ParseInkColour(std::string_view text) {
  for (const NamedColour& named : ColourNames) {
    if (named.name.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
      same = same && c == named.name[i];
    }
    if (same) return named.colour;
  }
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  int digits[6];
  for (size_t i = 0; i < 6; ++i) {
    digits[i] = HexDigit(text[i + 1]);
    if (digits[i] < 0) return std::nullopt;
  }
  return Rgb{static_cast<uint8_t>(digits[0] * 16 + digits[1]),
             static_cast<uint8_t>(digits[2] * 16 + digits[3]),
             static_cast<uint8_t>(digits[4] * 16 + digits[5])};
}

std::string FormatColour(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

Rgb PickAutoInk(const Picture& picture) {
  // A text of a tenth of the picture's height is a generous guess at the band it covers.
  const int32_t band = std::max(1, picture.height / 10);
  const double top = MeasureBandLuminance(picture, 0, band);
  const double bottom = MeasureBandLuminance(picture, picture.height - band, band);
  // Contrast ratios of black and white against each band's mean luminance.
  const double black = (std::min(top, bottom) + 0.05) / 0.05;
  const double white = 1.05 / (std::max(top, bottom) + 0.05);
  return black >= white ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
}

// Never enlarges. 4000 × 3000 into 1000 × 1000 takes the smaller factor, 0.25, and gives 1000 ×
// 750.
PictureSize FitPictureSize(PictureSize size, int32_t max_width, int32_t max_height) {
  if (size.width <= max_width && size.height <= max_height) return size;
  const double scale = std::min(static_cast<double>(max_width) / size.width,
                                static_cast<double>(max_height) / size.height);
  const auto width = static_cast<int32_t>(std::lround(size.width * scale));
  const auto height = static_cast<int32_t>(std::lround(size.height * scale));
  // A very long, thin picture can round to 0 on its short side: 10000 × 1 into 100 × 100 gives a
  // height of 0.01, raised to 1 here. Both limits must be at least 1.
  return {std::clamp(width, 1, max_width), std::clamp(height, 1, max_height)};
}

Picture ScalePicture(const Picture& picture, PictureSize size) {
  if (size.width == picture.width && size.height == picture.height) return picture;
  // Two passes: along the rows to the new width, then down the columns to the new height.
  const Weights across = FormWeights(picture.width, size.width);
  const Weights down = FormWeights(picture.height, size.height);
  // New width, old height. Kept as floats, neither rounded nor clamped, so that overshoot from the
  // first pass can still cancel out in the second.
  std::vector<float> middle(Offset(picture.height, size.width, 0));
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < size.width; ++x) {
      float sum[3] = {0, 0, 0};
      const auto& taps = across.taps[static_cast<size_t>(x)];
      const size_t row = Offset(y, picture.width, 0) / 3;
      for (size_t t = 0; t < taps.size(); ++t) {
        const uint8_t* p =
            &picture.rgb[(row + static_cast<size_t>(across.first[static_cast<size_t>(x)]) + t) * 3];
        for (int c = 0; c < 3; ++c) sum[c] += taps[t] * p[c];
      }
      float* out = &middle[Offset(y, size.width, x)];
      for (int c = 0; c < 3; ++c) out[c] = sum[c];
    }
  }
  Picture scaled;
  scaled.width = size.width;
  scaled.height = size.height;
  scaled.rgb.resize(Offset(size.height, size.width, 0));
  for (int32_t y = 0; y < size.height; ++y) {
    const auto& taps = down.taps[static_cast<size_t>(y)];
    const auto first = static_cast<size_t>(down.first[static_cast<size_t>(y)]);
    for (int32_t x = 0; x < size.width; ++x) {
      float sum[3] = {0, 0, 0};
      for (size_t t = 0; t < taps.size(); ++t) {
        const float* p =
            &middle[((first + t) * static_cast<size_t>(size.width) + static_cast<size_t>(x)) * 3];
        for (int c = 0; c < 3; ++c) sum[c] += taps[t] * p[c];
      }
      uint8_t* out = &scaled.rgb[Offset(y, size.width, x)];
      for (int c = 0; c < 3; ++c) out[c] = ClampToByte(sum[c]);
    }
  }
  return scaled;
}

IndexedPicture MapToPalette(const Picture& picture, Rgb ink, bool dither, std::string& error) {
  IndexedPicture indexed;
  indexed.width = picture.width;
  indexed.height = picture.height;
  indexed.palette[0] = ink;
  const size_t count = Offset(picture.height, picture.width, 0) / 3;
  // Ink pixels are skipped in the exact pass and rely on this 0.
  indexed.indices.assign(count, 0);
  auto colour_at = [&](size_t i) {
    return Rgb{picture.rgb[i * 3], picture.rgb[i * 3 + 1], picture.rgb[i * 3 + 2]};
  };
  auto key_of = [](Rgb c) { return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue; };

  // Exact when the colours besides the ink fit entries 1 to 255, in order of first use.
  std::unordered_map<uint32_t, uint8_t> exact;
  bool fits = true;
  for (size_t i = 0; i < count && fits; ++i) {
    const Rgb colour = colour_at(i);
    if (colour == ink) continue;
    // The entry number is taken before the insertion: the first colour gets 1, the 255th gets 255.
    // A 256th would wrap to 0, but the size check below ends the pass before that is used.
    auto [entry, added] = exact.try_emplace(key_of(colour), static_cast<uint8_t>(exact.size() + 1));
    if (added && exact.size() > 255) fits = false;
    if (fits && added) indexed.palette[entry->second] = colour;
    if (fits) indexed.indices[i] = entry->second;
  }
  if (fits) {
    indexed.colours = static_cast<int>(exact.size());
    return indexed;
  }

  std::vector<uint8_t> rgba(count * 4);
  for (size_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < 3; ++c) rgba[i * 4 + c] = picture.rgb[i * 3 + c];
    rgba[i * 4 + 3] = 255;
  }
  liq_attr* attributes = liq_attr_create();
  liq_image* image =
      attributes == nullptr
          ? nullptr
          : liq_image_create_rgba(attributes, rgba.data(), picture.width, picture.height, 0);
  liq_result* quantized = nullptr;
  // At most 255 colours leave room for the shift by one: the highest index, 254, becomes 255. The
  // order matters, as each step needs the one before it to have succeeded, and the dithering level
  // must be set before the remap.
  if (image == nullptr || liq_set_max_colors(attributes, 255) != LIQ_OK ||
      liq_image_quantize(image, attributes, &quantized) != LIQ_OK ||
      liq_set_dithering_level(quantized, dither ? 1.0f : 0.0f) != LIQ_OK ||
      liq_write_remapped_image(quantized, image, indexed.indices.data(), count) != LIQ_OK) {
    // `error` is written only here and not cleared on success, so a caller that tests it must pass
    // it in empty. The indices are not usable after a failure.
    error = "die Farben ließen sich nicht reduzieren";
  } else {
    const liq_palette* palette = liq_get_palette(quantized);
    indexed.colours = static_cast<int>(palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
      indexed.palette[i + 1] = {palette->entries[i].r, palette->entries[i].g,
                                palette->entries[i].b};
    }
    // Entry 0 is the ink's alone: shift every index up, then give the ink's pixels entry 0.
    for (size_t i = 0; i < count; ++i) {
      // Comparing the source pixel, not the palette, keeps near-ink colours out of entry 0 even if
      // libimagequant chose an entry equal to the ink.
      indexed.indices[i] = colour_at(i) == ink ? 0 : static_cast<uint8_t>(indexed.indices[i] + 1);
    }
    indexed.reduced = true;
  }
  // Any of the three may be null after a failure part of the way. `rgba` outlives the image made
  // from it.
  if (quantized != nullptr) liq_result_destroy(quantized);
  if (image != nullptr) liq_image_destroy(image);
  if (attributes != nullptr) liq_attr_destroy(attributes);
  return indexed;
}
