/*
 * Turns pixels into a histogram of luminance and reads from it how strongly an ink contrasts with
 * them. MeasureBox makes the one pass over the pixels; ReadBand then works on the histogram alone,
 * so trying a further ink costs no second pass. The choice of black or white, the reading for a
 * given ink and the German warnings all rest on this pair, so their figures are comparable.
 * Colours are also parsed from text and formatted here.
 */
#include "picture/ink.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

struct NamedColour {
  std::string_view name;
  Rgb colour;
};

// The names must be in lower case, since ParseInkColour folds only the text it is given. Of
// entries with the same colour, the first is the one DescribeWeakBand suggests.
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

// The sRGB curve: each 8-bit value as linear light, 0 to 1.
const std::array<double, 256> LinearLight = [] {
  std::array<double, 256> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    const double v = static_cast<double>(i) / 255.0;
    // Values up to 10 lie on the straight part (10 / 255 is about 0.039), those from 11 on the
    // power curve.
    table[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  return table;
}();

// WCAG's weights of red, green and blue in relative luminance.
constexpr double LuminanceWeights[3] = {0.2126, 0.7152, 0.0722};

// Relative luminance (0 to 1) of a colour, as WCAG defines it.
double Luminance(uint8_t red, uint8_t green, uint8_t blue) {
  return LuminanceWeights[0] * LinearLight[red] + LuminanceWeights[1] * LinearLight[green] +
         LuminanceWeights[2] * LinearLight[blue];
}

// The order of the two luminances does not matter. The 0.05 keeps the divisor above zero: white on
// black gives 1.05 / 0.05 = 21.
double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// How many pixels of a band have each luminance, in fine steps.
constexpr size_t LightSteps = 1024;
using BandLight = std::array<uint64_t, LightSteps>;

// Each channel's share of the luminance, in steps of the histogram: the same sums as Luminance
// makes, scaled by a power of two, which changes no rounding, so a pixel falls in the same step.
using ScaledShares = std::array<std::array<double, 256>, 3>;

// Filled on the first call and shared by all later ones, so a pixel costs three look-ups and two
// additions.
const ScaledShares& LuminanceSteps() {
  static const ScaledShares shares = [] {
    ScaledShares table{};
    for (size_t c = 0; c < 3; ++c) {
      for (size_t i = 0; i < 256; ++i) {
        table[c][i] = LuminanceWeights[c] * LinearLight[i] * static_cast<double>(LightSteps);
      }
    }
    return table;
  }();
  return shares;
}

// The box must lie inside the picture: nothing here clips it.
BandLight MeasureBox(const Picture& picture, const PixelBox& box) {
  const ScaledShares& shares = LuminanceSteps();
  // Four counts in turn, so that a run of pixels of one light does not wait on its own count.
  std::array<BandLight, 4> counts{};
  for (int32_t y = box.y; y < box.y + box.height; ++y) {
    const uint8_t* p = &picture.rgb[RgbOffset(y, picture.width, box.x)];
    for (int32_t x = 0; x < box.width; ++x, p += 3) {
      const double step = shares[0][p[0]] + shares[1][p[1]] + shares[2][p[2]];
      // White's shares add up to about 1024, one past the last index, so it is counted in step
      // 1023.
      ++counts[static_cast<size_t>(x) % 4][std::min(LightSteps - 1, static_cast<size_t>(step))];
    }
  }
  BandLight light{};
  for (size_t i = 0; i < LightSteps; ++i) {
    light[i] = counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i];
  }
  return light;
}

// The contrast of `ink` that all but the weakest tenth of the band's pixels reach.
double ReadBand(const BandLight& light, Rgb ink) {
  const double ink_light = Luminance(ink.red, ink.green, ink.blue);
  std::array<std::pair<double, uint64_t>, LightSteps> contrasts;
  uint64_t total = 0;
  for (size_t i = 0; i < LightSteps; ++i) {
    // Each step stands for the luminance at its middle. Sorting by contrast is needed because an
    // ink of medium light has its weakest steps in the middle of the histogram, with stronger ones
    // on both sides.
    contrasts[i] = {Contrast((static_cast<double>(i) + 0.5) / LightSteps, ink_light), light[i]};
    total += light[i];
  }
  std::sort(contrasts.begin(), contrasts.end());
  uint64_t seen = 0;
  for (const auto& [contrast, count] : contrasts) {
    seen += count;
    // With 1000 pixels, 60 at contrast 1.5 and 50 at 2.0, the sums are 600 and then 1100, so 2.0
    // is returned. The test of count matters only for an empty histogram, where a total of 0 would
    // otherwise end the loop at the first step.
    if (seen * 10 >= total && count > 0) return contrast;
  }
  return contrasts.back().first;
}

struct Bands {
  BandLight top;
  BandLight bottom;
};

// The two bands overlap when they take more than half the height. CountBandRows caps the rows at
// the height, so the lower band never starts above the picture.
Bands MeasureBands(const Picture& picture, int32_t band_rows) {
  const int32_t rows = CountBandRows(picture, band_rows);
  return {MeasureBox(picture, {0, 0, picture.width, rows}),
          MeasureBox(picture, {0, picture.height - rows, picture.width, rows})};
}

std::string FormatContrast(double contrast) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", contrast);
  std::string decimal = text;
  std::replace(decimal.begin(), decimal.end(), '.', ',');
  return decimal + ":1";
}

}  // namespace

std::optional<Rgb> ParseInkColour(std::string_view text) {
  for (const NamedColour& named : ColourNames) {
    if (named.name.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < text.size(); ++i) {
      // Only ASCII letters are folded: "Black" is found, but "GRÜN" is not, as the bytes of its Ü
      // stay as they are.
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
  // "#1E90FF" gives 1 * 16 + 14 = 30, 9 * 16 + 0 = 144 and 15 * 16 + 15 = 255.
  return Rgb{static_cast<uint8_t>(digits[0] * 16 + digits[1]),
             static_cast<uint8_t>(digits[2] * 16 + digits[3]),
             static_cast<uint8_t>(digits[4] * 16 + digits[5])};
}

std::string FormatColour(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

int32_t CountBandRows(const Picture& picture, int32_t rows) {
  // A negative count is treated like 0. A height of 95 gives 9 rows and one of 7 gives 1; the
  // inner max keeps the upper bound from falling below the lower, which std::clamp does not allow.
  return std::clamp(rows > 0 ? rows : picture.height / 10, 1, std::max(1, picture.height));
}

InkReading PickAutoInk(const Picture& picture, int32_t band_rows) {
  const Bands bands = MeasureBands(picture, band_rows);
  InkReading best;
  for (Rgb ink : {Rgb{0, 0, 0}, Rgb{255, 255, 255}}) {
    const InkReading reading{ink, ReadBand(bands.top, ink), ReadBand(bands.bottom, ink)};
    // A top of 0 means that no ink has been taken yet, as a real contrast is at least 1. Black
    // comes first and stays on a tie.
    if (best.top == 0 || std::min(reading.top, reading.bottom) > std::min(best.top, best.bottom)) {
      best = reading;
    }
  }
  return best;
}

BoxReading PickInkForBox(const Picture& picture, const PixelBox& box) {
  const BandLight light = MeasureBox(picture, box);
  const double black = ReadBand(light, Rgb{0, 0, 0});
  const double white = ReadBand(light, Rgb{255, 255, 255});
  // As PickAutoInk: black unless white reads better.
  if (white > black) return {Rgb{255, 255, 255}, white};
  return {Rgb{0, 0, 0}, black};
}

double MeasureInkOnBox(const Picture& picture, const PixelBox& box, Rgb ink) {
  return ReadBand(MeasureBox(picture, box), ink);
}

std::string DescribeWeakLine(const std::string& line, Rgb ink, double contrast) {
  std::string text = line;
  text += " in ";
  text += FormatColour(ink);
  text += " hebt sich kaum vom Foto ab: Kontrast ";
  text += FormatContrast(contrast);
  text += " an den schwächsten Stellen, gut lesbar erst ab ";
  text += FormatContrast(PoorContrast);
  text += "; mit --outline bekommt die Schrift einen Umriss";
  return text;
}

// `reading` must come from the same picture and `band_rows`, since the band is measured again here
// and compared with it.
std::string DescribeWeakBand(const Picture& picture, const InkReading& reading, int32_t band_rows) {
  const bool top_weaker = reading.top <= reading.bottom;
  const double weak = top_weaker ? reading.top : reading.bottom;
  if (weak >= PoorContrast) return "";
  const Bands bands = MeasureBands(picture, band_rows);
  const BandLight& light = top_weaker ? bands.top : bands.bottom;
  // The named colour that reads best there; the table names each colour in English first.
  const NamedColour* better = nullptr;
  double better_contrast = weak;
  for (const NamedColour& named : ColourNames) {
    const double contrast = ReadBand(light, named.colour);
    // Starting from the present contrast, only a colour that beats the ink in use is suggested,
    // and an equal one later in the table does not replace it.
    if (contrast > better_contrast) {
      better = &named;
      better_contrast = contrast;
    }
  }
  const int32_t rows = CountBandRows(picture, band_rows);
  std::string text = "die Textfarbe " + FormatColour(reading.ink) + " hebt sich im " +
                     (top_weaker ? "oberen" : "unteren") + " Textband (" +
                     (top_weaker ? "die obersten " : "die untersten ") + std::to_string(rows) +
                     " Zeilen) kaum ab: Kontrast " + FormatContrast(weak) +
                     " an den schwächsten Stellen, gut lesbar erst ab " +
                     FormatContrast(PoorContrast);
  if (better == nullptr) return text + "; keine benannte Farbe liest sich dort besser";
  return text + "; dort liest sich --ink " + std::string(better->name) + " besser (" +
         FormatContrast(better_contrast) + ")";
}
