// Makes the bundled example bitmaps: a winter landscape and two lines of lettering, each an
// uncompressed 8-bit palette bitmap in the classic layout the tool expects. It also renders such a
// bitmap as PNG for the documentation, with libpng. The lettering comes from a small pixel font
// drawn in this file.
//
//   quorvant-make-examples DIRECTORY          writes bild.bmp, oben.bmp and unten.bmp there
//   quorvant-make-examples --png BITMAP PNG   renders an 8-bit bitmap as PNG
//
// The output is the same on every run (no clock, no random device, and only the floating-point
// operations IEEE rounds exactly), so the copies kept beside this file can be compared with it.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Images and the bitmap file format

struct Rgb {
  // Member order is red, green, blue; the bitmap file stores the reverse, which EncodeBitmap and
  // DecodeBitmap take care of.
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// A palette image, rows top to bottom, one palette index per pixel.
struct IndexedImage {
  int32_t width = 0;
  int32_t height = 0;
  // Entries that nobody sets stay black.
  std::array<Rgb, 256> palette{};
  // Exactly width x height bytes without row padding; padding exists only in the encoded file.
  std::vector<uint8_t> pixels;
};

constexpr uint32_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;
constexpr uint32_t PaletteSize = 256 * 4;
constexpr uint32_t PixelOffset = FileHeaderSize + InfoHeaderSize + PaletteSize;  // 1078
// 72 / 0.0254 = 2834.6, rounded up.
constexpr uint32_t PixelsPerMetre = 2835;                                        // 72 dpi

// Adds three and clears the two lowest bits: 482 becomes 485, then 484.
uint32_t StrideOf(int32_t width) { return (static_cast<uint32_t>(width) + 3u) & ~3u; }

void AppendLittle16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void AppendLittle32(std::string& out, uint32_t value) {
  AppendLittle16(out, value & 0xFFFF);
  AppendLittle16(out, value >> 16);
}

// Puts the bytes together from the highest offset down, so 80 02 00 00 gives 0x280 = 640. The
// bounds check makes a truncated file an error for every field read through here.
uint32_t ReadLittle(const std::string& bytes, size_t offset, size_t count) {
  if (offset + count > bytes.size()) throw std::runtime_error("bitmap header cut short");
  uint32_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

// Writes the fields strictly in file order, so adding or removing one shifts everything after it
// and breaks PixelOffset.
std::string EncodeBitmap(const IndexedImage& image) {
  const uint32_t stride = StrideOf(image.width);
  const uint32_t height = static_cast<uint32_t>(image.height);
  const uint32_t data_size = stride * height;
  std::string out;
  out += "BM";
  AppendLittle32(out, PixelOffset + data_size);  // file size
  AppendLittle32(out, 0);                        // two reserved fields
  AppendLittle32(out, PixelOffset);
  AppendLittle32(out, InfoHeaderSize);
  AppendLittle32(out, static_cast<uint32_t>(image.width));
  AppendLittle32(out, height);  // positive: rows stored bottom-up
  AppendLittle16(out, 1);       // colour planes
  AppendLittle16(out, 8);       // bits per pixel
  AppendLittle32(out, 0);       // no compression
  AppendLittle32(out, data_size);
  AppendLittle32(out, PixelsPerMetre);
  AppendLittle32(out, PixelsPerMetre);
  AppendLittle32(out, 256);  // colours in the palette
  AppendLittle32(out, 0);    // all of them important
  // Stored as blue, green, red and a zero byte, always 256 entries, which is what makes the pixel
  // data begin at 1078.
  for (const Rgb& colour : image.palette) {
    out.push_back(static_cast<char>(colour.blue));
    out.push_back(static_cast<char>(colour.green));
    out.push_back(static_cast<char>(colour.red));
    out.push_back('\0');
  }
  // Goes from the last row to the first, since the file begins with the bottom row; testing before
  // decrementing lets the unsigned counter stop after row 0.
  for (uint32_t row = height; row-- > 0;) {
    const auto first = image.pixels.begin() + static_cast<std::ptrdiff_t>(row) * image.width;
    out.append(first, first + image.width);
    // Pads to the stride: two zero bytes for a width of 482, none for 640.
    out.append(stride - static_cast<uint32_t>(image.width), '\0');
  }
  return out;
}

// Reads any uncompressed 8-bit bitmap, honouring its header (pixel offset, palette length, row
// order), so that the rendering shows the file as a viewer would.
IndexedImage DecodeBitmap(const std::string& bytes) {
  // The size test comes first; with 54 bytes present, every header field read below lies inside
  // the file.
  if (bytes.size() < FileHeaderSize + InfoHeaderSize || bytes.compare(0, 2, "BM") != 0) {
    throw std::runtime_error("not a bitmap");
  }
  const uint32_t pixel_offset = ReadLittle(bytes, 10, 4);
  const uint32_t info_size = ReadLittle(bytes, 14, 4);
  const auto width = static_cast<int32_t>(ReadLittle(bytes, 18, 4));
  // Read as signed, because a negative height marks rows stored from top to bottom.
  const auto stored_height = static_cast<int32_t>(ReadLittle(bytes, 22, 4));
  if (ReadLittle(bytes, 28, 2) != 8 || ReadLittle(bytes, 30, 4) != 0) {
    throw std::runtime_error("only uncompressed 8-bit bitmaps are rendered");
  }
  // INT32_MIN has no positive counterpart, so it must be turned away before the negation below.
  // The upper limits also bound the memory that the image can take.
  if (width < 1 || stored_height == 0 || stored_height == INT32_MIN || width > 65535 ||
      stored_height > 65535 || stored_height < -65535) {
    throw std::runtime_error("bitmap size out of range");
  }
  uint32_t colours = ReadLittle(bytes, 46, 4);
  // Zero stands for the full palette, and a larger number is cut to what the array holds; with a
  // smaller one the remaining entries stay black.
  if (colours == 0 || colours > 256) colours = 256;

  IndexedImage image;
  image.width = width;
  image.height = stored_height < 0 ? -stored_height : stored_height;
  for (uint32_t i = 0; i < colours; ++i) {
    // The palette follows the info header, whose own length field is used, so headers longer than
    // 40 bytes work too.
    const size_t at = FileHeaderSize + info_size + 4 * i;
    image.palette[i] = {static_cast<uint8_t>(ReadLittle(bytes, at + 2, 1)),
                        static_cast<uint8_t>(ReadLittle(bytes, at + 1, 1)),
                        static_cast<uint8_t>(ReadLittle(bytes, at, 1))};
  }
  // 64 bits wide, so that adding the offset from the header cannot wrap round and slip past the
  // size check.
  const uint64_t stride = StrideOf(width);
  if (pixel_offset + stride * static_cast<uint64_t>(image.height) > bytes.size()) {
    throw std::runtime_error("bitmap pixel data cut short");
  }
  image.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(image.height));
  for (int32_t row = 0; row < image.height; ++row) {
    // In a bottom-up file of 400 rows, image row 0 comes from stored row 399; a top-down file is
    // read straight through.
    const int32_t stored_row = stored_height > 0 ? image.height - 1 - row : row;
    const size_t at = pixel_offset + stride * static_cast<uint64_t>(stored_row);
    image.pixels.insert(image.pixels.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at) + width);
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// PNG, through libpng: 8-bit palette, rows top to bottom

void WritePng(const IndexedImage& image, const std::filesystem::path& path) {
  // Three bytes per entry in the order red, green, blue, as PNG_FORMAT_RGB_COLORMAP expects them.
  std::vector<uint8_t> colour_map;
  for (const Rgb& colour : image.palette) {
    colour_map.insert(colour_map.end(), {colour.red, colour.green, colour.blue});
  }
  // Zero-initialised because libpng's simplified interface wants unset members to be zero; the
  // version must be filled in before the call.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = static_cast<png_uint_32>(image.palette.size());
  // The row stride of 0 tells libpng that the rows are packed without gaps, as IndexedImage keeps
  // them. A result of 0 means failure, with the reason in png.message.
  if (png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, colour_map.data()) ==
      0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + png.message);
  }
}

// ---------------------------------------------------------------------------------------------
// Lettering: a 5 x 7 pixel font of our own, each glyph as rows of '#' (ink) and '.' (paper)

struct Glyph {
  char32_t character;
  // WidthOf measures only the first row, and MakeLettering indexes all seven by that width, so a
  // shorter row would be read past its end.
  std::array<const char*, 7> rows;  // all of one width
};

// clang-format off
constexpr Glyph Font[] = {
    {U' ', {"...", "...", "...", "...", "...", "...", "..."}},
    {U'.', {"..", "..", "..", "..", "..", "##", "##"}},
    {U',', {"..", "..", "..", "..", "##", ".#", "#."}},
    {U'!', {"#", "#", "#", "#", "#", ".", "#"}},
    {U'-', {"....", "....", "....", "####", "....", "....", "...."}},
    {U'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {U'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {U'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {U'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {U'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {U'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {U'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {U'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {U'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {U'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {U'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {U'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {U'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {U'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."}},
    {U'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {U'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {U'i', {".#.", "...", "##.", ".#.", ".#.", ".#.", "###"}},
    {U'l', {"##.", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {U'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {U'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {U'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {U't', {".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."}},
    {U'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
    {U'\u00e4', {".#.#.", ".....", ".###.", "....#", ".####", "#...#", ".####"}},  // a umlaut
    {U'\u00f6', {".#.#.", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},  // o umlaut
    {U'\u00fc', {".#.#.", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},  // u umlaut
};
// clang-format on

constexpr int GlyphHeight = 7;

const Glyph& FindGlyph(char32_t character) {
  for (const Glyph& glyph : Font) {
    if (glyph.character == character) return glyph;
  }
  // A missing letter must not vanish silently from the lettering.
  throw std::runtime_error("no glyph for character U+" + std::to_string(character));
}

int WidthOf(const Glyph& glyph) { return static_cast<int>(std::string_view(glyph.rows[0]).size()); }

// UTF-8 to code points; the texts here need nothing beyond two-byte sequences.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
    } else if ((lead & 0xE0) == 0xC0 && i + 1 < text.size()) {
      // Five bits of the lead byte and six of the next: C3 B6 gives 3 x 64 + 0x36 = 0xF6, the o
      // umlaut. The increment inside the index consumes the second byte.
      out.push_back(char32_t{lead & 0x1Fu} << 6 | (static_cast<uint8_t>(text[++i]) & 0x3Fu));
    } else {
      throw std::runtime_error("unsupported UTF-8 sequence in lettering");
    }
  }
  return out;
}

// The ink index passed to MakeLettering must differ from this, or the letters could not be told
// from the paper.
constexpr uint8_t PaperIndex = 255;

// One line of lettering on plain paper: every font pixel a square of `scale` pixels, glyphs one
// font pixel apart, `margin` pixels of paper all round. Paper and ink have indices of their own,
// so the first pixel byte (paper) tells ink from background.
IndexedImage MakeLettering(std::string_view utf8, int scale, int margin, uint8_t ink_index,
                           Rgb ink) {
  const std::u32string text = DecodeUtf8(utf8);
  // Each glyph adds its width and one gap, and starting at -1 takes off the last gap. The second
  // lettering has ten glyphs with 44 columns together: 44 + 10 - 1 = 53, and at scale 5 with
  // margin 6 the width is 53 x 5 + 12 = 277.
  int columns = -1;  // no gap after the last glyph
  for (const char32_t c : text) columns += WidthOf(FindGlyph(c)) + 1;

  IndexedImage image;
  image.width = columns * scale + 2 * margin;
  image.height = GlyphHeight * scale + 2 * margin;
  image.palette[ink_index] = ink;
  image.palette[PaperIndex] = {255, 255, 255};
  // Starts as paper everywhere, and only ink is drawn afterwards. The margin must be at least 1 so
  // that the first stored pixel, at the bottom left, is paper: an F there without a margin would
  // put ink in that corner.
  image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height),
                      PaperIndex);
  int left = margin;
  for (const char32_t c : text) {
    const Glyph& glyph = FindGlyph(c);
    for (int row = 0; row < GlyphHeight; ++row) {
      for (int column = 0; column < WidthOf(glyph); ++column) {
        if (glyph.rows[static_cast<size_t>(row)][column] != '#') continue;
        for (int dy = 0; dy < scale; ++dy) {
          const int y = margin + row * scale + dy;
          const int x = left + column * scale;
          // Fills one line of the square for a font pixel; the dy loop repeats it `scale` times
          // downwards.
          std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width + x,
                      scale, ink_index);
        }
      }
    }
    // Advances by the glyph and its gap, in step with the count of columns above, so the last
    // glyph ends exactly at the right margin.
    left += (WidthOf(glyph) + 1) * scale;
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// The picture: a winter landscape in full colour, then reduced to 255 colours (index 0 stays
// black, the colour the tool stamps, so that the stamped letters are the only pixels of index 0).

constexpr int32_t PictureWidth = 640;
constexpr int32_t PictureHeight = 400;

// Channels on the 0 to 255 scale, kept as fractions through all the blending and rounded once, in
// ToByte.
struct Colour {
  double red;
  double green;
  double blue;
};

// t = 0 gives a and t = 1 gives b; values outside that range would run past the two colours, so
// callers clamp where t can leave it.
Colour Mix(Colour a, Colour b, double t) {
  return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t,
          a.blue + (b.blue - a.blue) * t};
}

double Clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

// Rises from 0 at edge0 to 1 at edge1 with a level start and end: SmoothStep(0, 80, 20) has t =
// 0.25 and gives 0.0625 x 2.5 = 0.15625. The two edges must differ, as their distance is the
// divisor.
double SmoothStep(double edge0, double edge1, double x) {
  const double t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

// Mixes the bits by shifts and multiplications that wrap at 32 bits, which is defined for unsigned
// numbers, so the same input gives the same picture everywhere.
uint32_t Hash(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7FEB352Du;
  value ^= value >> 15;
  value *= 0x846CA68Bu;
  value ^= value >> 16;
  return value;
}

double HashUnit(uint32_t seed, int64_t i) {
  // The multiplication binds before the xor, so the seed is spread out first and i then alters it.
  // Dividing by 2 to the power 32 brings the result into [0, 1).
  return Hash(seed * 0x9E3779B9u ^ static_cast<uint32_t>(i)) / 4294967296.0;
}

// Smooth one-dimensional value noise in [0, 1) for x >= 0.
double Noise(uint32_t seed, double x) {
  // The cast cuts towards zero, which equals rounding down only for x >= 0; a negative x would
  // give a t below zero.
  const auto cell = static_cast<int64_t>(x);
  const double t = x - static_cast<double>(cell);
  // The weight is level at both ends of a cell, so neighbouring cells meet without a kink.
  const double s = t * t * (3 - 2 * t);
  return HashUnit(seed, cell) + (HashUnit(seed, cell + 1) - HashUnit(seed, cell)) * s;
}

// Sharp-crested noise for mountain ridges, several octaves, in [0, 1).
double RidgeNoise(uint32_t seed, double x) {
  double sum = 0;
  double weight = 0.55;
  double frequency = 1;
  for (int octave = 0; octave < 4; ++octave) {
    const double n = Noise(seed + static_cast<uint32_t>(octave), x * frequency);
    // Folds the noise at its middle: n = 0.5 gives 1, while 0 gives 0 and values near 1 come close
    // to 0. The fold is what makes the crests sharp.
    const double crest = 1 - (n > 0.5 ? 2 * n - 1 : 1 - 2 * n);
    sum += weight * crest;
    weight *= 0.5;
    frequency *= 2.1;
  }
  return sum;
}

// y grows downwards, so subtracting noise lifts the ridge. The added 3.0, like the 7.0 below,
// keeps the noise argument positive when MountainAt samples to the left of the picture.
double FarRidge(double x) { return 212 - 95 * RidgeNoise(11, x / 150 + 3.0); }
double NearRidge(double x) { return 246 - 75 * RidgeNoise(23, x / 105 + 7.0); }
double SnowLine(double x) { return 279 + 9 * Noise(31, x / 70 + 1.0); }
// Lies between 308 and 340 and so below SnowLine, which stays between 279 and 288; SceneAt can
// therefore test the hill first.
double FrontHill(double x) { return 318 + 22 * Noise(37, x / 130 + 2.0) - 10 * Noise(41, x / 40); }

Colour SkyAt(double x, double y) {
  const double t = y / 280;
  // Three bands meet at y = 154 and y = 238 (0.55 and 0.85 of 280). Each starts with the colour
  // the previous one ends with, so no edge shows.
  Colour sky = t < 0.55   ? Mix({88, 146, 224}, {176, 188, 236}, t / 0.55)
               : t < 0.85 ? Mix({176, 188, 236}, {246, 196, 196}, (t - 0.55) / 0.30)
                          : Mix({246, 196, 196}, {255, 214, 158}, Clamp01((t - 0.85) / 0.15));
  // The sun lights the haze around it.
  const double dx = x - 470;
  const double dy = y - 104;
  const double distance_squared = dx * dx + dy * dy;
  // The glow has weight 0.75 at the sun's centre and half of that at 60 pixels, where the squared
  // distance is 3600.
  sky = Mix(sky, {255, 226, 160}, 0.75 / (1 + distance_squared / 3600));
  const double sun_edge = 26 - std::sqrt(distance_squared);
  // The disc is full up to a radius of 25.5 and gone at 26.5, which softens its edge over one
  // pixel.
  return Mix(sky, {255, 250, 222}, Clamp01(sun_edge + 0.5));
}

// A mountain face: lit where the ridge falls towards the sun on the right, snow near the crest.
Colour MountainAt(double x, double y, double (*ridge)(double), Colour lit, Colour shaded,
                  double snow_below, double haze, double haze_at) {
  const double crest = ridge(x);
  // The sampling distance grows with the depth below the crest, so lower parts follow the broad
  // shape of the ridge and not its small jags.
  const double reach = 3 + (y - crest) * 0.8;
  // Positive where the ridge line drops to the right, because y grows downwards; that side faces
  // the sun and is lit.
  const double slope = (ridge(x + reach) - ridge(x - reach)) / (2 * reach);
  // Deep in the face the crest says little about its lighting: fade to the mean.
  const double light =
      0.5 + (Clamp01(0.5 + slope * 1.6) - 0.5) * (1 - SmoothStep(0, 70, y - crest));
  Colour rock = Mix(shaded, lit, light);
  // Snow reaches deeper under high peaks: a crest 40 pixels above snow_below adds 14 to the depth.
  const double snow_depth = 10 + 16 * Noise(53, x / 9) + (snow_below - crest) * 0.35;
  if (crest < snow_below && y - crest < snow_depth) {
    // Snow passes into rock over the last three pixels of its depth.
    rock = Mix(Mix({150, 160, 210}, {250, 248, 255}, Clamp01(0.5 + slope * 2)), rock,
               SmoothStep(snow_depth - 3, snow_depth, y - crest));
  }
  // Haze is the sky's colour at one fixed height, so a whole range fades towards the same tone;
  // the far range gets 0.38 and the near one 0.12.
  return Mix(rock, SkyAt(x, haze_at), haze);
}

struct Tree {
  double x;
  // The y of the foot; larger values stand lower in the picture.
  double base;
  double height;
};

// The order matters where trees overlap: SceneAt takes the first one that covers a pixel, so
// earlier entries lie in front.
constexpr Tree Trees[] = {
    {38, 350, 92},  {78, 338, 70},  {486, 330, 64}, {522, 345, 96}, {566, 336, 78},
    {604, 354, 88}, {232, 316, 34}, {258, 320, 28}, {414, 318, 38}, {444, 322, 30},
};

// Shadows of the trees fall to the left, away from the sun, as blue shade on the snow.
double TreeShadowAt(double x, double y) {
  double shade = 0;
  for (const Tree& tree : Trees) {
    // Each shadow is a flat ellipse. The tree at 522 with height 96 has its centre near x = 469
    // and half axes of about 59.5 and 8.6 pixels.
    const double dx = (x - (tree.x - tree.height * 0.55)) / (tree.height * 0.62);
    const double dy = (y - tree.base) / (tree.height * 0.09);
    // Takes the strongest shadow and doesn't add them up, so overlapping shadows get no darker
    // than one alone.
    shade = std::max(shade, 1 - SmoothStep(0.6, 1.0, dx * dx + dy * dy));
  }
  return shade;
}

// A fir of three tiers with snow lying on each tier; false where the tree does not cover (x, y).
bool TreeAt(const Tree& tree, double x, double y, Colour& colour) {
  // The trunk is tested before the tiers; colour is written only on the paths that return true.
  const double trunk_top = tree.base - tree.height * 0.14;
  if (y <= tree.base && y >= trunk_top && x >= tree.x - tree.height * 0.045 &&
      x <= tree.x + tree.height * 0.045) {
    colour = Mix({70, 45, 32}, {120, 80, 52}, Clamp01((x - tree.x) / (tree.height * 0.09) + 0.5));
    return true;
  }
  for (int tier = 2; tier >= 0; --tier) {
    const double top = tree.base - tree.height * (1.0 - 0.22 * tier);
    const double bottom = trunk_top - tree.height * 0.2 * tier;
    if (y < top || y > bottom) continue;
    const double t = (y - top) / (bottom - top);
    // The added 0.6 keeps the width above zero at the tip, where t is 0, so the division below
    // stays defined.
    const double half_width = tree.height * (0.13 + 0.1 * tier) * t + 0.6;
    const double across = (x - tree.x) / half_width;
    // Missing one tier isn't the end, as another may still cover the point.
    if (across < -1 || across > 1) continue;
    colour = Mix({18, 62, 48}, {52, 122, 70}, Clamp01(0.5 + across * 0.6));
    // Snow lies along the lower edge of a tier, at least 1.5 pixels deep, with noise making its
    // upper limit uneven.
    const bool snow = bottom - y < 1.5 + tree.height * 0.05 * Noise(61, (x + tree.x) / 3);
    if (snow) colour = Mix({190, 205, 240}, {250, 250, 255}, Clamp01(0.5 + across));
    return true;
  }
  return false;
}

// A log cabin with a snowy roof and a lit window.
bool CabinAt(double x, double y, Colour& colour) {
  const double left = 118;
  const double right = 192;
  const double eaves = 300;
  const double floor = 334;
  const double roof_top = 272;
  // Tested before the roof so that the chimney stands in front of it.
  if (x >= 170 && x <= 180 && y >= 270 && y <= 290) {  // chimney
    colour = y < 274 ? Colour{248, 248, 255} : Colour{120, 62, 50};
    return true;
  }
  // Half the roof's width at this height: 0 at y = 272, 23.5 at 288 and 47 at 304, which is ten
  // pixels beyond the wall on each side.
  const double roof_half = (y - roof_top) / (eaves + 4 - roof_top) * ((right - left) / 2 + 10);
  if (y >= roof_top && y <= eaves + 4 && std::abs(x - (left + right) / 2) <= roof_half) {
    colour = Mix({200, 212, 242}, {252, 252, 255}, Clamp01((x - 130) / 50));
    return true;
  }
  // From here on only the wall is left, and it starts where the roof ends, at y = 304.
  if (x < left || x > right || y < eaves + 4 || y > floor) return false;
  const bool window = x >= 132 && x <= 152 && y >= 310 && y <= 324;
  const bool door = x >= 164 && x <= 180 && y >= 308 && y <= floor;
  if (window) {
    // Samples lie at half pixels, so a distance below 1 takes two of them and the bars are two
    // pixels thick.
    const bool bars = std::abs(x - 142) < 1 || std::abs(y - 317) < 1;
    colour = bars ? Colour{90, 45, 30} : Colour{255, 214, 120};
  } else if (door) {
    colour = x > 177 && y > 320 && y < 323 ? Colour{230, 200, 90} : Colour{96, 52, 36};
  } else {
    // The cut to whole numbers makes one pixel row in five a seam.
    const bool seam = static_cast<int>(y - eaves) % 5 == 0;  // log courses
    colour = seam ? Colour{112, 40, 32} : Colour{168, 58, 44};
  }
  return true;
}

Colour SceneAt(double x, double y) {
  // Layers are asked from front to back and the first that covers the point gives its colour:
  // trees, cabin, front hill, snow field, forest, near range, far range, sky. Moving a test
  // changes what hides what.
  for (const Tree& tree : Trees) {
    Colour colour{};
    if (TreeAt(tree, x, y, colour)) return colour;
  }
  Colour colour{};
  if (CabinAt(x, y, colour)) return colour;
  const double front = FrontHill(x);
  if (y >= front) {
    // The snow darkens over the first 80 pixels below the hill's edge and stays even after that.
    const double depth = SmoothStep(0, 80, y - front);
    const Colour snow = Mix({252, 250, 255}, {214, 224, 248}, depth * 0.8);
    return Mix(snow, {160, 176, 226}, TreeShadowAt(x, y) * 0.55);
  }
  const double field = SnowLine(x);
  if (y >= field) {
    const double depth = SmoothStep(0, 40, y - field);
    const Colour snow = Mix({236, 238, 252}, {196, 206, 240}, depth);
    return Mix(snow, {160, 176, 226}, TreeShadowAt(x, y) * 0.55);
  }
  // A band of distant forest along the foot of the mountains.
  const double pitch = 7;
  // One tree per strip of seven pixels; the strip's number is hashed for its height, so all pixels
  // of a strip agree on it.
  const auto cell = static_cast<int64_t>(x / pitch);
  const double tip = field - 8 - 10 * HashUnit(71, cell);
  // 0 at the middle of the strip and 1 at its sides.
  const double offset = std::abs(x - (static_cast<double>(cell) + 0.5) * pitch) / (pitch * 0.5);
  // The limit falls from the tip in the middle to the snow line at the sides, which draws a
  // triangle 8 to 18 pixels high.
  if (y >= tip + (field - tip) * offset) return Mix({40, 72, 86}, SkyAt(x, 250), 0.25);
  if (y >= NearRidge(x)) {
    return MountainAt(x, y, NearRidge, {140, 150, 200}, {72, 84, 146}, 215, 0.12, 240);
  }
  if (y >= FarRidge(x)) {
    return MountainAt(x, y, FarRidge, {178, 170, 214}, {112, 112, 176}, 175, 0.38, 230);
  }
  return SkyAt(x, y);
}

// Sparse soft snowflakes over everything.
Colour AddSnowfall(double x, double y, Colour colour) {
  const auto cell_x = static_cast<int64_t>(x / 23);
  const auto cell_y = static_cast<int64_t>(y / 23);
  // Unique for each cell, since a row of the picture has only 28 cells, far fewer than 1000.
  const int64_t cell = cell_y * 1000 + cell_x;
  // About three cells in ten carry a flake, and no cell has more than one.
  if (HashUnit(83, cell) > 0.3) return colour;
  // Position and radius use seeds of their own, so they don't depend on the draw that decided
  // whether there is a flake.
  const double fx = (static_cast<double>(cell_x) + HashUnit(89, cell)) * 23;
  const double fy = (static_cast<double>(cell_y) + HashUnit(97, cell)) * 23;
  const double radius = 0.8 + 1.1 * HashUnit(101, cell);
  const double distance = std::sqrt((x - fx) * (x - fx) + (y - fy) * (y - fy));
  // A flake covers at most 85 per cent, and its edge fades over one pixel.
  return Mix(colour, {255, 255, 255}, 0.85 * Clamp01(radius - distance + 0.5));
}

uint8_t ToByte(double value) {
  // Both limits are handled before the cast, because converting a double outside the target's
  // range is undefined; between them 0.5 is added to round to nearest.
  return static_cast<uint8_t>(value <= 0 ? 0 : (value >= 255 ? 255 : value + 0.5));
}

std::vector<Rgb> RenderScene() {
  std::vector<Rgb> pixels;
  // Row by row from the top, so pixel (x, y) is at y x 640 + x, the order MakePicture reads.
  pixels.reserve(static_cast<size_t>(PictureWidth) * PictureHeight);
  for (int32_t y = 0; y < PictureHeight; ++y) {
    for (int32_t x = 0; x < PictureWidth; ++x) {
      // Sample the pixel's centre.
      const Colour c = AddSnowfall(x + 0.5, y + 0.5, SceneAt(x + 0.5, y + 0.5));
      pixels.push_back({ToByte(c.red), ToByte(c.green), ToByte(c.blue)});
    }
  }
  return pixels;
}

// Median cut over a 6-bit-per-channel histogram: boxes of colours split at the weighted median
// of their widest channel until there are `count` of them; each box gives its mean colour.
struct Bin {
  std::array<int, 3> key;  // 6-bit channel values
  uint64_t count;
  // Sums of the full 8-bit values, so a box's mean is finer than the 6-bit keys.
  std::array<uint64_t, 3> sum;
};

std::vector<Rgb> ChoosePalette(const std::vector<Rgb>& pixels, size_t count) {
  // 64 x 64 x 64 = 262144 bins, one for each possible key.
  std::vector<Bin> bins(1 << 18);
  for (size_t i = 0; i < bins.size(); ++i) {
    bins[i].key = {static_cast<int>(i >> 12), static_cast<int>((i >> 6) & 63),
                   static_cast<int>(i & 63)};
  }
  for (const Rgb& p : pixels) {
    // The index is built as the keys above are taken apart: red in the top six bits, then green,
    // then blue.
    Bin& bin = bins[static_cast<size_t>(p.red >> 2) << 12 | static_cast<size_t>(p.green >> 2) << 6 |
                    static_cast<size_t>(p.blue >> 2)];
    ++bin.count;
    bin.sum[0] += p.red;
    bin.sum[1] += p.green;
    bin.sum[2] += p.blue;
  }
  // After this the position no longer tells the colour, which is why each bin carries its key. It
  // also means no box has a population of zero, so the mean below can divide by it.
  std::erase_if(bins, [](const Bin& bin) { return bin.count == 0; });

  struct Box {
    size_t first, last;  // [first, last) in `bins`
  };
  const auto widest = [&](const Box& box, int& channel) {
    // Starts below any real spread, so a channel is set even at spread 0; on a tie the earlier
    // channel stays.
    int best = -1;
    for (int c = 0; c < 3; ++c) {
      int low = 63;
      int high = 0;
      for (size_t i = box.first; i < box.last; ++i) {
        low = std::min(low, bins[i].key[static_cast<size_t>(c)]);
        high = std::max(high, bins[i].key[static_cast<size_t>(c)]);
      }
      if (high - low > best) {
        best = high - low;
        channel = c;
      }
    }
    return best;
  };
  std::vector<Box> boxes = {{0, bins.size()}};
  while (boxes.size() < count) {
    // Split the box whose spread, weighted by its population, is largest.
    size_t pick = boxes.size();
    uint64_t pick_score = 0;
    int pick_channel = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      // A box of one bin cannot be divided; with two or more the keys differ, so the spread is at
      // least 1.
      if (boxes[b].last - boxes[b].first < 2) continue;
      int channel = 0;
      const auto spread = static_cast<uint64_t>(widest(boxes[b], channel));
      uint64_t population = 0;
      for (size_t i = boxes[b].first; i < boxes[b].last; ++i) population += bins[i].count;
      const uint64_t score = spread * spread * population;
      // Strictly greater, so the first of several equal boxes wins and the result doesn't vary.
      if (score > pick_score) {
        pick = b;
        pick_score = score;
        pick_channel = channel;
      }
    }
    // A scene with fewer distinct bins than `count` ends here, and the palette is then shorter.
    if (pick == boxes.size()) break;  // nothing left to split
    // A copy, since the entry is overwritten below and push_back may move the vector's contents.
    const Box box = boxes[pick];
    const auto c = static_cast<size_t>(pick_channel);
    std::sort(bins.begin() + static_cast<std::ptrdiff_t>(box.first),
              bins.begin() + static_cast<std::ptrdiff_t>(box.last),
              [c](const Bin& a, const Bin& b) {
                // Equal channel values fall back to the whole key. As keys are unique the order is
                // total, and each standard library's sort gives the same one.
                return a.key[c] != b.key[c] ? a.key[c] < b.key[c] : a.key < b.key;
              });
    uint64_t population = 0;
    for (size_t i = box.first; i < box.last; ++i) population += bins[i].count;
    uint64_t seen = 0;
    // The cut stays between first + 1 and last - 1, so both halves keep at least one bin. With
    // populations 5, 1, 1 the first bin already holds half of the 7, and the cut comes right after
    // it.
    size_t middle = box.first + 1;
    for (size_t i = box.first; i + 1 < box.last; ++i) {
      seen += bins[i].count;
      middle = i + 1;
      if (2 * seen >= population) break;
    }
    boxes[pick] = {box.first, middle};
    boxes.push_back({middle, box.last});
  }

  std::vector<Rgb> palette;
  for (const Box& box : boxes) {
    uint64_t population = 0;
    std::array<uint64_t, 3> sum{};
    for (size_t i = box.first; i < box.last; ++i) {
      population += bins[i].count;
      for (size_t c = 0; c < 3; ++c) sum[c] += bins[i].sum[c];
    }
    const auto mean = [&](size_t c) {
      // Adding half the divisor rounds to nearest: a sum of 21 over 2 pixels gives 22 / 2 = 11.
      return static_cast<uint8_t>((sum[c] + population / 2) / population);
    };
    palette.push_back({mean(0), mean(1), mean(2)});
  }
  // Darkest first, so the palette reads as a gradient.
  std::sort(palette.begin(), palette.end(), [](const Rgb& a, const Rgb& b) {
    // Brightness in whole numbers with weights adding up to 1000, so no rounding can affect the
    // order.
    const int luma_a = 299 * a.red + 587 * a.green + 114 * a.blue;
    const int luma_b = 299 * b.red + 587 * b.green + 114 * b.blue;
    if (luma_a != luma_b) return luma_a < luma_b;
    // Settles equal brightness by the channels, again to keep the order the same on every run.
    return std::tie(a.red, a.green, a.blue) < std::tie(b.red, b.green, b.blue);
  });
  return palette;
}

// Floyd-Steinberg error diffusion onto palette entries 1 to 255.
IndexedImage MakePicture() {
  const std::vector<Rgb> rgb = RenderScene();
  const std::vector<Rgb> chosen = ChoosePalette(rgb, 255);
  IndexedImage image;
  image.width = PictureWidth;
  image.height = PictureHeight;
  image.palette[0] = {0, 0, 0};
  std::copy(chosen.begin(), chosen.end(), image.palette.begin() + 1);
  // The number of colours is also the index of the last one, because they start at entry 1; it is
  // below 255 if the palette came out shorter.
  const size_t last_index = chosen.size();

  const auto width = static_cast<size_t>(PictureWidth);
  // Each row has a spare cell at both ends to take the error passed beyond the first and last
  // pixel, which saves testing for the borders.
  std::vector<std::array<int, 3>> error(2 * (width + 2), {0, 0, 0});  // two rows, in 1/16ths
  image.pixels.resize(rgb.size());
  for (size_t y = 0; y < static_cast<size_t>(PictureHeight); ++y) {
    // The two rows swap roles with each y, and the added 1 skips the left spare cell.
    std::array<int, 3>* here = &error[(y % 2) * (width + 2) + 1];
    std::array<int, 3>* below = &error[((y + 1) % 2) * (width + 2) + 1];
    // This buffer still holds the errors of the row just finished above, so it's cleared, spare
    // cells included, before new ones are added.
    std::fill(below - 1, below + width + 1, std::array<int, 3>{0, 0, 0});
    for (size_t x = 0; x < width; ++x) {
      const Rgb& source = rgb[y * width + x];
      // Clamped so that gathered error cannot ask for a colour outside the byte range and build up
      // further.
      const std::array<int, 3> want = {std::clamp(source.red + here[x][0] / 16, 0, 255),
                                       std::clamp(source.green + here[x][1] / 16, 0, 255),
                                       std::clamp(source.blue + here[x][2] / 16, 0, 255)};
      size_t best = 1;
      int best_distance = INT32_MAX;
      // Starts at 1, which is how index 0 stays out of the picture and remains free for the
      // stamped letters.
      for (size_t i = 1; i <= last_index; ++i) {
        const Rgb& p = image.palette[i];
        const int dr = want[0] - p.red;
        const int dg = want[1] - p.green;
        const int db = want[2] - p.blue;
        // Green weighs most and blue least; the largest possible value, 9 x 255 x 255, fits an int
        // easily.
        const int distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (distance < best_distance) {
          best_distance = distance;
          best = i;
        }
      }
      image.pixels[y * width + x] = static_cast<uint8_t>(best);
      const Rgb& got = image.palette[best];
      const std::array<int, 3> miss = {want[0] - got.red, want[1] - got.green, want[2] - got.blue};
      for (size_t c = 0; c < 3; ++c) {
        // The shares 7, 3, 5 and 1 add up to 16, so the whole miss is handed on. A miss of 16
        // stores 112 here, and the next pixel gets 112 / 16 = 7.
        here[x + 1][c] += miss[c] * 7;
        below[x - 1][c] += miss[c] * 3;
        below[x][c] += miss[c] * 5;
        below[x + 1][c] += miss[c] * 1;
      }
    }
  }
  return image;
}

// ---------------------------------------------------------------------------------------------
// Files and the command line

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode, so no platform changes bytes that look like line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, because buffered bytes may only reach the disk now and a failure shows
  // in the stream's state.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteExamples(const std::filesystem::path& directory) {
  // Makes missing parent directories as well, and an existing directory is no error.
  std::filesystem::create_directories(directory);
  WriteFile(directory / "bild.bmp", EncodeBitmap(MakePicture()));
  // 117 font columns at scale 4 with a margin of 7 give 482 x 42 pixels. The example tests expect
  // this size, so a change of text, scale or margin must be carried over there.
  WriteFile(directory / "oben.bmp",
            EncodeBitmap(MakeLettering("Fröhliche Weihnachten", 4, 7, 1, {150, 18, 32})));
  WriteFile(directory / "unten.bmp",
            EncodeBitmap(MakeLettering("24.12.2026", 5, 6, 2, {20, 96, 44})));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // A single argument beginning with a minus shows the usage, so a mistyped option doesn't
    // create a directory of that name.
    if (args.size() == 1 && !args[0].starts_with("-")) {
      WriteExamples(args[0]);
    } else if (args.size() == 3 && args[0] == "--png") {
      WritePng(DecodeBitmap(ReadFile(args[1])), args[2]);
    } else {
      std::cerr << "usage: quorvant-make-examples DIRECTORY\n"
                   "       quorvant-make-examples --png BITMAP PNG\n";
      // 2 stands for a wrong call and 1 for work that failed, so a calling script can tell them
      // apart.
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << "quorvant-make-examples: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
