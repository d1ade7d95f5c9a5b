#include "picture/ink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct NamedColour {
  std::string_view name;
  Rgb colour;
};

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

double LinearLight(uint8_t value) {
  const double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The mean relative luminance of rows [first, first + count).
double MeasureBandLuminance(const Picture& picture, int32_t first, int32_t count) {
  double sum = 0;
  for (int32_t y = first; y < first + count; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgb[RgbOffset(y, picture.width, x)];
      sum += 0.2126 * LinearLight(p[0]) + 0.7152 * LinearLight(p[1]) + 0.0722 * LinearLight(p[2]);
    }
  }
  return sum / (static_cast<double>(count) * picture.width);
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

