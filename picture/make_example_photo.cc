// Draws the project's example photo, a mountain lake at dusk, and writes it as a true-colour
// PNG: make_example_photo OUT.png [WIDTH HEIGHT]. Everything is computed, so the picture is the
// project's own; the bundled one is 640 × 480, the benchmark draws larger ones.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int Width = 640;
int Height = 480;
constexpr double Horizon = 0.62;  // of the height, from the top

struct Colour {
  double r, g, b;
};

Colour Mix(Colour a, Colour b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A fixed pseudo-random value in [0, 1) for a lattice point.
double Hash(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFFFF) / 16777216.0;
}

Colour Sky(double u, double v) {
  const Colour night{0.03, 0.05, 0.16}, violet{0.35, 0.16, 0.42}, rose{0.93, 0.42, 0.38},
      amber{1.0, 0.72, 0.35};
  const double t = v / Horizon;
  Colour sky = t < 0.45  ? Mix(night, violet, t / 0.45)
               : t < 0.8 ? Mix(violet, rose, (t - 0.45) / 0.35)
                         : Mix(rose, amber, (t - 0.8) / 0.2);
  const double dx = (u - 0.63) * Width / Height, dy = v - 0.5;
  const double distance = std::sqrt(dx * dx + dy * dy);
  if (distance < 0.055) return {1.0, 0.95, 0.8};
  const double glow = std::exp(-(distance - 0.055) * 9.0);
  sky = Mix(sky, {1.0, 0.85, 0.6}, glow * 0.8);
  // Stars where the sky is dark enough to show them.
  const int sx = static_cast<int>(u * Width), sy = static_cast<int>(v * Height);
  if (t < 0.5 && Hash(sx, sy) > 0.9975) sky = Mix(sky, {1, 1, 1}, 0.9 - t);
  return sky;
}

// The height of a mountain ridge above the horizon, as a fraction of the picture's height.
double Ridge(double u, int layer) {
  const double seed = layer * 1.7;
  double h = 0.0;
  double amplitude = 0.09 - layer * 0.02, frequency = 3.0 + layer;
  for (int octave = 0; octave < 5; ++octave) {
    h += amplitude * std::sin(u * frequency * 6.283 + seed * (octave + 1));
    amplitude *= 0.5;
    frequency *= 2.1;
  }
  return 0.1 - layer * 0.035 + h;
}

Colour Land(double u, double v) {
  Colour colour = Sky(u, v);
  const Colour far{0.45, 0.3, 0.5}, near{0.08, 0.06, 0.14};
  for (int layer = 0; layer < 3; ++layer) {
    if (v > Horizon - Ridge(u, layer)) colour = Mix(far, near, layer / 2.0);
  }
  return colour;
}

Colour Scene(double u, double v) {
  if (v < Horizon) return Land(u, v);
  // The lake mirrors what lies above the horizon, rippled and darkened with depth.
  const double depth = (v - Horizon) / (1 - Horizon);
  const double ripple = 0.004 * std::sin(v * 900.0) * (0.3 + depth);
  Colour colour = Land(u + ripple, 2 * Horizon - v);
  colour = Mix(colour, {0.02, 0.04, 0.1}, 0.25 + 0.5 * depth);
  // A shore of dark reeds along the bottom.
  const double shore = 0.93 + 0.02 * std::sin(u * 17.0) + 0.05 * Hash(static_cast<int>(u * 160), 7);
  if (v > shore) colour = {0.03, 0.04, 0.03};
  return colour;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    Width = std::atoi(argv[2]);
    Height = std::atoi(argv[3]);
  }
  if ((argc != 2 && argc != 4) || Width < 1 || Height < 1 || Width > 30000 || Height > 30000) {
    std::fprintf(stderr, "Aufruf: %s AUSGABE.png [BREITE HÖHE]\n", argv[0]);
    return 2;
  }
  constexpr int Samples = 3;  // per side of each pixel, to smooth the edges
  std::vector<uint8_t> rgb(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      Colour sum{0, 0, 0};
      for (int sy = 0; sy < Samples; ++sy) {
        for (int sx = 0; sx < Samples; ++sx) {
          const Colour c =
              Scene((x + (sx + 0.5) / Samples) / Width, (y + (sy + 0.5) / Samples) / Height);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      }
      const double channels[3] = {sum.r, sum.g, sum.b};
      for (int c = 0; c < 3; ++c) {
        const double value = channels[c] / (Samples * Samples);
        rgb[(static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)) * 3 +
            static_cast<size_t>(c)] =
            static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(Width);
  image.height = static_cast<png_uint_32>(Height);
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, argv[1], 0, rgb.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  return 0;
}
