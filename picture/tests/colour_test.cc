// Colour management and the remap, run through quorvant-picture: a photo tagged with a wide
// gamut profile comes out in sRGB, a profile that cannot be used is named in a warning and
// the colours are taken as they are, the dither leaves no seam and keeps the colour of every
// part of a large picture, and the run is the same on any number of threads and when started
// through the dynamic loader.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "encoders.h"
#include "support/scratch.h"

#ifdef QUORVANT_TEST_WEBP
#include <webp/encode.h>
#endif

namespace fs = std::filesystem;

namespace {

// Four flat blocks of 16 × 16 pixels, so that a JPEG holds their centres nearly exactly.
constexpr int32_t Side = 32;
const std::array<Colour, 4> BlockColours = {Colour{60, 140, 90}, Colour{200, 120, 40},
                                            Colour{80, 200, 160}, Colour{230, 40, 120}};

std::vector<Colour> MakeBlocks() {
  std::vector<Colour> colours;
  for (int32_t y = 0; y < Side; ++y) {
    for (int32_t x = 0; x < Side; ++x) colours.push_back(BlockColours[(y / 16) * 2 + x / 16]);
  }
  return colours;
}

struct Primaries {
  double x[3];
  double y[3];
};
constexpr Primaries AdobeLike{{0.64, 0.21, 0.15}, {0.33, 0.71, 0.06}};
constexpr Primaries DisplayP3{{0.680, 0.265, 0.150}, {0.320, 0.690, 0.060}};
constexpr Primaries Srgb{{0.64, 0.30, 0.15}, {0.33, 0.60, 0.06}};

// The profile's bytes as a file would embed them; the profile is closed.
std::string SavedAndClosed(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// A matrix and tone curve profile of these primaries and the D65 white, made by Little CMS.
std::string MakeProfile(const Primaries& p, double gamma) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{
      {p.x[0], p.y[0], 1.0}, {p.x[1], p.y[1], 1.0}, {p.x[2], p.y[2], 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return SavedAndClosed(profile);
}

using Matrix = std::array<std::array<double, 3>, 3>;

// Linear RGB to XYZ for primaries with the D65 white.
Matrix ToXyz(const Primaries& p) {
  const double white[3] = {0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290};
  Matrix m{};
  for (int c = 0; c < 3; ++c) {
    m[0][c] = p.x[c] / p.y[c];
    m[1][c] = 1.0;
    m[2][c] = (1 - p.x[c] - p.y[c]) / p.y[c];
  }
  // Scale each column so that RGB (1, 1, 1) is the white: solve m · s = white (Cramer).
  auto det = [](const Matrix& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  Matrix scaled = m;
  for (int c = 0; c < 3; ++c) {
    Matrix replaced = m;
    for (int r = 0; r < 3; ++r) replaced[r][c] = white[r];
    const double s = det(replaced) / d;
    for (int r = 0; r < 3; ++r) scaled[r][c] = m[r][c] * s;
  }
  return scaled;
}

Matrix Invert(const Matrix& a) {
  Matrix inverse{};
  const double d = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                   a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inverse[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / d;
    }
  }
  return inverse;
}

// The colour in sRGB, worked out by the matrices: decoded by `decode`, through XYZ, clipped
// to sRGB's gamut and encoded by sRGB's curve.
Colour ConvertBySums(Colour colour, const Primaries& from,
                     const std::function<double(double)>& decode) {
  const Matrix to_xyz = ToXyz(from);
  const Matrix from_xyz = Invert(ToXyz(Srgb));
  const double linear[3] = {decode(colour.red / 255.0), decode(colour.green / 255.0),
                            decode(colour.blue / 255.0)};
  double xyz[3] = {0, 0, 0};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) xyz[r] += to_xyz[r][c] * linear[c];
  }
  uint8_t out[3];
  for (int r = 0; r < 3; ++r) {
    double v = 0;
    for (int c = 0; c < 3; ++c) v += from_xyz[r][c] * xyz[c];
    v = std::clamp(v, 0.0, 1.0);
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[r] = static_cast<uint8_t>(std::lround(v * 255));
  }
  return {out[0], out[1], out[2]};
}

double DecodeGamma22(double v) { return std::pow(v, 2.2); }
double DecodeSrgb(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The profile in APP2 segments right after the start marker, in `pieces` parts; `claimed`
// is the count each segment names (a smaller file than it claims is incomplete).
std::string AddJpegProfile(const std::string& jpeg, const std::string& profile, int pieces,
                           int claimed) {
  std::string segments;
  const size_t part =
      (profile.size() + static_cast<size_t>(pieces) - 1) / static_cast<size_t>(pieces);
  for (int i = 0; i < pieces; ++i) {
    const std::string body = std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) +
                             static_cast<char>(claimed) +
                             profile.substr(static_cast<size_t>(i) * part, part);
    segments += "\xFF\xE2";
    segments += static_cast<char>((body.size() + 2) >> 8);
    segments += static_cast<char>((body.size() + 2) & 0xFF);
    segments += body;
  }
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// A chunk right after the PNG's header chunk.
std::string AddPngChunk(const std::string& png, const std::string& chunk) {
  return png.substr(0, 33) + chunk + png.substr(33);
}

std::string IccpChunk(const std::string& profile) {
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(profile.data()), static_cast<uLong>(profile.size()));
  packed.resize(size);
  return PngChunk(std::string("iCCPtest\0\0", 10) + packed);
}

std::string CicpChunk(int primaries, int transfer) {
  return PngChunk(std::string("cICP") + static_cast<char>(primaries) + static_cast<char>(transfer) +
                  std::string("\0\1", 2));
}

// The PNG without its chunks of these types (the encoder marks its pictures sRGB).
std::string WithoutPngChunks(const std::string& png, const std::vector<std::string>& types) {
  std::string kept = png.substr(0, 8);
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = static_cast<size_t>(static_cast<uint8_t>(png[at])) << 24 |
                          static_cast<size_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
                          static_cast<size_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
                          static_cast<uint8_t>(png[at + 3]);
    const std::string type = png.substr(at + 4, 4);
    if (std::find(types.begin(), types.end(), type) == types.end()) {
      kept += png.substr(at, 12 + length);
    }
    at += 12 + length;
  }
  return kept;
}

std::string BigEndian(double value) {
  const auto whole = static_cast<uint32_t>(std::lround(value * 100000));
  return {static_cast<char>(whole >> 24), static_cast<char>(whole >> 16 & 0xFF),
          static_cast<char>(whole >> 8 & 0xFF), static_cast<char>(whole & 0xFF)};
}

// gAMA and cHRM: a curve of 1/`gamma` and these primaries with the D65 white.
std::string GammaChunks(double gamma, const Primaries& p) {
  std::string chrm = "cHRM" + BigEndian(0.3127) + BigEndian(0.3290);
  for (int c = 0; c < 3; ++c) chrm += BigEndian(p.x[c]) + BigEndian(p.y[c]);
  return PngChunk("gAMA" + BigEndian(1 / gamma)) + PngChunk(chrm);
}

void PutAt(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A version 5 BMP whose colour space is `space` ("MBED" or "LINK"), with `data` after the
// pixels and `claimed_size` as its size.
std::string MakeBmpWithProfile(const char* space, const std::string& data, uint32_t claimed_size) {
  BmpLayout layout;
  layout.bits = 24;
  layout.header_size = 124;
  std::string bmp = EncodeTrueColourBmp(Side, Side, MakeBlocks(), layout);
  const auto offset = static_cast<uint32_t>(bmp.size() - 14);  // counted from the info header
  PutAt(bmp, 14 + 56,
        static_cast<uint32_t>(space[0]) << 24 | static_cast<uint32_t>(space[1]) << 16 |
            static_cast<uint32_t>(space[2]) << 8 | static_cast<uint32_t>(space[3]));
  PutAt(bmp, 14 + 112, offset);
  PutAt(bmp, 14 + 116, claimed_size);
  bmp += data;
  PutAt(bmp, 2, static_cast<uint32_t>(bmp.size()));
  return bmp;
}

#ifdef QUORVANT_TEST_WEBP
// A lossless WebP in the extended format, with the profile in its ICCP chunk.
std::string MakeWebpWithProfile(const std::string& profile) {
  std::vector<uint8_t> rgb;
  for (const Colour& c : MakeBlocks()) rgb.insert(rgb.end(), {c.red, c.green, c.blue});
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGB(rgb.data(), Side, Side, Side * 3, &encoded);
  const std::string simple(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string out = type;
    PutLittleEndian(out, data.size(), 4);
    return out + data + std::string(data.size() % 2, '\0');
  };
  std::string header;
  PutLittleEndian(header, 0x20, 4);  // the ICC profile flag
  PutLittleEndian(header, Side - 1, 3);
  PutLittleEndian(header, Side - 1, 3);
  const std::string body =
      "WEBP" + chunk("VP8X", header) + chunk("ICCP", profile) + simple.substr(12);
  std::string riff = "RIFF";
  PutLittleEndian(riff, body.size(), 4);
  return riff + body;
}
#endif

struct Prepared {
  PictureRun run;
  std::array<Colour, 4> centres{};
};

// Runs the program on `input` and reads the colour at the centre of each block.
Prepared Prepare(const std::string& name, const std::string& input,
                 std::vector<std::string> options = {}) {
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, {{name, input}});
  options.insert(options.end(), {name, "out.bmp"});
  Prepared prepared;
  prepared.run = RunPicture(directory, options);
  EXPECT_EQ(0, prepared.run.status) << prepared.run.err;
  const Classic picture = DecodeClassic(ReadBytes(directory / "out.bmp"));
  const std::vector<Colour> colours = picture.Colours();
  if (colours.size() != static_cast<size_t>(Side * Side)) {
    ADD_FAILURE() << "no picture of " << Side << " × " << Side;
    return prepared;
  }
  for (int block = 0; block < 4; ++block) {
    const int32_t x = (block % 2) * 16 + 8, y = (block / 2) * 16 + 8;
    prepared.centres[static_cast<size_t>(block)] = colours[static_cast<size_t>(y * Side + x)];
  }
  if (!testing::Test::HasFailure()) fs::remove_all(directory.parent_path());
  return prepared;
}

int LargestDifference(Colour a, Colour b) {
  return std::max(
      {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

std::string Show(Colour c) {
  std::string shown(1, '(');
  for (int value : {int{c.red}, int{c.green}, int{c.blue}}) {
    if (shown.size() > 1) shown += ", ";
    shown += std::to_string(value);
  }
  return shown += ')';
}

TEST(QuorvantPictureColour, ConvertsAnEmbeddedProfileToSrgb) {
  const std::string adobe = MakeProfile(AdobeLike, 2.2);
  // A tiny profile, large enough to be cut into APP2 pieces as a camera's large one is.
  ASSERT_GT(adobe.size(), 300u);
  const std::string png = EncodeRgbPng(Side, Side, MakeBlocks());
  const std::string jpeg = EncodeJpeg(Side, Side, MakeBlocks(), 100);
  struct Case {
    std::string name;
    std::string file;
    std::string input;
    const Primaries* primaries;
    double (*decode)(double);
    int tolerance;
  };
  const Case cases[] = {
      {"PNG iCCP", "foto.png", AddPngChunk(png, IccpChunk(adobe)), &AdobeLike, DecodeGamma22, 2},
      {"PNG gAMA and cHRM", "foto.png",
       AddPngChunk(WithoutPngChunks(png, {"sRGB", "gAMA", "cHRM"}), GammaChunks(2.2, AdobeLike)),
       &AdobeLike, DecodeGamma22, 2},
      {"JPEG, one APP2 segment", "foto.jpg", AddJpegProfile(jpeg, adobe, 1, 1), &AdobeLike,
       DecodeGamma22, 4},
      {"JPEG, profile in three APP2 segments", "foto.jpg", AddJpegProfile(jpeg, adobe, 3, 3),
       &AdobeLike, DecodeGamma22, 4},
      {"BMP version 5, embedded", "foto.bmp",
       MakeBmpWithProfile("MBED", adobe, static_cast<uint32_t>(adobe.size())), &AdobeLike,
       DecodeGamma22, 2},
  // cICP outranks iCCP: Display P3 with sRGB's curve, whatever the profile says.
#ifdef QUORVANT_TEST_WEBP
      {"WebP ICCP", "foto.webp", MakeWebpWithProfile(adobe), &AdobeLike, DecodeGamma22, 2},
#endif
      {"PNG cICP Display P3", "foto.png",
       AddPngChunk(AddPngChunk(png, IccpChunk(adobe)), CicpChunk(12, 13)), &DisplayP3, DecodeSrgb,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prepared prepared = Prepare(c.file, c.input);
    EXPECT_EQ("", prepared.run.err);
    for (size_t block = 0; block < 4; ++block) {
      const Colour stored = BlockColours[block];
      const Colour want = ConvertBySums(stored, *c.primaries, c.decode);
      // The fixture shows the fault: each colour moves well beyond the tolerance.
      ASSERT_GT(LargestDifference(stored, want), 10) << Show(stored);
      EXPECT_LE(LargestDifference(prepared.centres[block], want), c.tolerance)
          << Show(stored) << " became " << Show(prepared.centres[block]) << ", not " << Show(want);
    }
    // Without colour management the stored colours come through as they are.
    const Prepared plain = Prepare(c.file, c.input, {"--no-colour-management"});
    EXPECT_EQ("", plain.run.err);
    for (size_t block = 0; block < 4; ++block) {
      EXPECT_LE(LargestDifference(plain.centres[block], BlockColours[block]), c.tolerance - 1);
    }
  }
}

// A grey picture with a linear grey profile: each grey comes out as sRGB's grey of the same
// light.
TEST(QuorvantPictureColour, ConvertsAGreyProfile) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE profile = cmsCreateGrayProfile(&white, linear);
  cmsFreeToneCurve(linear);
  const std::string grey_profile = SavedAndClosed(profile);
  const uint8_t greys[4] = {32, 64, 128, 200};
  std::vector<uint8_t> values;
  for (int32_t y = 0; y < Side; ++y) {
    for (int32_t x = 0; x < Side; ++x) values.push_back(greys[(y / 16) * 2 + x / 16]);
  }
  const Prepared prepared =
      Prepare("grau.png", AddPngChunk(EncodeGreyPng(Side, Side, values), IccpChunk(grey_profile)));
  EXPECT_EQ("", prepared.run.err);
  for (size_t block = 0; block < 4; ++block) {
    const double light = greys[block] / 255.0;
    const auto want = static_cast<uint8_t>(std::lround(
        255 * (light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055)));
    const Colour got = prepared.centres[block];
    EXPECT_LE(LargestDifference(got, Colour{want, want, want}), 2)
        << int{greys[block]} << " became " << Show(got) << ", not " << int{want};
  }
}

TEST(QuorvantPictureColour, TakesAnUnusableProfileAsSrgbAndSaysWhy) {
  const std::string jpeg = EncodeJpeg(Side, Side, MakeBlocks(), 100);
  const std::string png = EncodeRgbPng(Side, Side, MakeBlocks());
  const std::string adobe = MakeProfile(AdobeLike, 2.2);
  const std::string as_srgb = "; die Farben werden als sRGB genommen\n";
  struct Case {
    std::string name;
    std::string file;
    std::string input;
    std::string warning;
  };
  const Case cases[] = {
      {"a linked profile, never opened", "foto.bmp",
       MakeBmpWithProfile("LINK", std::string("/etc/passwd\0", 12), 12),
       "das Bild verweist auf ein Farbprofil in einer anderen Datei, die nicht geöffnet wird"},
      {"a profile Little CMS cannot read", "foto.jpg",
       AddJpegProfile(jpeg, std::string(200, 'x'), 1, 1),
       "das eingebettete Farbprofil ist beschädigt (Little CMS liest es nicht)"},
      {"one APP2 piece of two", "foto.jpg", AddJpegProfile(jpeg, adobe.substr(0, 200), 1, 2),
       "das eingebettete Farbprofil ist unvollständig"},
      {"a profile of 5 MiB", "foto.bmp", MakeBmpWithProfile("MBED", "", 5 << 20),
       "das eingebettete Farbprofil ist mit 5242880 Byte größer als jedes echte (höchstens "
       "4 MiB)"},
      {"a profile beyond the file's end", "foto.bmp", MakeBmpWithProfile("MBED", adobe, 1 << 20),
       "das eingebettete Farbprofil ist unvollständig"},
      {"cICP with the PQ curve", "foto.png", AddPngChunk(png, CicpChunk(9, 16)),
       "die Farbangaben des Bildes (cICP: Primärfarben 9, Übertragung 16) werden nicht "
       "unterstützt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prepared prepared = Prepare(c.file, c.input);
    EXPECT_EQ("quorvant-picture: Warnung: \"" + c.file + "\": " + c.warning + as_srgb,
              prepared.run.err);
    for (size_t block = 0; block < 4; ++block) {
      EXPECT_LE(LargestDifference(prepared.centres[block], BlockColours[block]), 3);
    }
  }
}

// The path a linked profile names comes from an untrusted file: it is never opened.
TEST(QuorvantPictureColour, NeverOpensALinkedProfile) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory,
             {{"foto.bmp", MakeBmpWithProfile("LINK", std::string("profil.icc\0", 11), 11)},
              {"profil.icc", MakeProfile(AdobeLike, 2.2)}});
  RunPlan plan = MakeRunPlan(PICTURE_TOOL_PATH, directory, {"foto.bmp", "out.bmp"});
  plan.base_environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
  plan.wrapper = {"strace",
                  "-f",
                  "-qq",
                  "-e",
                  "trace=open,openat,stat,newfstatat,access",
                  "-o",
                  (directory.parent_path() / "trace").string()};
  const PictureRun run = RunOne(plan);
  EXPECT_EQ(0, run.status) << run.err;
  const std::string trace = ReadBytes(directory.parent_path() / "trace");
  EXPECT_NE(std::string::npos, trace.find("foto.bmp")) << "the trace shows no file at all";
  EXPECT_EQ(std::string::npos, trace.find("profil.icc")) << trace;
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

// A smooth sky of many more than 255 colours, 1024 pixels wide: the remap once ran in bands of
// 512 rows, each starting without the error carried down from the band above.
TEST(QuorvantPictureDither, LeavesNoSeamAcrossTheRows) {
  constexpr int32_t Width = 1024, Height = 1536;
  std::vector<Colour> sky;
  for (int32_t y = 0; y < Height; ++y) {
    for (int32_t x = 0; x < Width; ++x) {
      sky.push_back({static_cast<uint8_t>(std::lround(60 + x * 100.0 / Width)),
                     static_cast<uint8_t>(std::lround(120 + y * 80.0 / Height)),
                     static_cast<uint8_t>(std::lround(200 + x * y * 55.0 / (Width * Height)))});
    }
  }
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, {{"himmel.png", EncodeRgbPng(Width, Height, sky)}});
  const PictureRun run = RunPicture(directory, {"himmel.png", "out.bmp"});
  ASSERT_EQ(0, run.status) << run.err;
  const std::vector<Colour> out = DecodeClassic(ReadBytes(directory / "out.bmp")).Colours();
  ASSERT_EQ(sky.size(), out.size());
  // The error a viewer sees across rows y and y + 1: their sum, averaged over 16 columns.
  // Error diffusion keeps it small everywhere; where it stops at a row, it is not.
  constexpr int32_t Span = 16;
  std::vector<double> seen(Height - 1, 0.0);
  for (int32_t y = 0; y + 1 < Height; ++y) {
    for (int32_t x = 0; x + Span <= Width; x += Span) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int32_t dy = 0; dy < 2; ++dy) {
          for (int32_t dx = 0; dx < Span; ++dx) {
            const size_t i = static_cast<size_t>((y + dy) * Width + x + dx);
            const uint8_t* o = &out[i].red;
            const uint8_t* s = &sky[i].red;
            sum += o[c] - s[c];
          }
        }
        seen[static_cast<size_t>(y)] += std::abs(sum / Span);
      }
    }
  }
  std::vector<double> sorted = seen;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  ASSERT_GT(median, 0.0);
  for (int32_t seam : {511, 1023}) {
    EXPECT_LT(seen[static_cast<size_t>(seam)] / median, 1.6)
        << "rows " << seam << " and " << seam + 1;
  }
  fs::remove_all(directory.parent_path());
}

// A picture of more than two million pixels, whose palette libimagequant finds on a sample:
// every part of it keeps its colour, as a viewer sees it from afar (the mean of a square of
// 16 pixels a side).
TEST(QuorvantPictureDither, KeepsTheColourOfEveryPartOfALargePicture) {
  constexpr int32_t Width = 1792, Height = 1200, Square = 16;
  std::vector<Colour> sky;
  for (int32_t y = 0; y < Height; ++y) {
    for (int32_t x = 0; x < Width; ++x) {
      sky.push_back({static_cast<uint8_t>(std::lround(30 + x * 180.0 / Width)),
                     static_cast<uint8_t>(std::lround(40 + y * 150.0 / Height)),
                     static_cast<uint8_t>(std::lround(90 + (x + y) * 120.0 / (Width + Height)))});
    }
  }
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, {{"himmel.png", EncodeRgbPng(Width, Height, sky)}});
  const PictureRun run = RunPicture(directory, {"himmel.png", "out.bmp"});
  ASSERT_EQ(0, run.status) << run.err;
  const std::vector<Colour> out = DecodeClassic(ReadBytes(directory / "out.bmp")).Colours();
  ASSERT_EQ(sky.size(), out.size());
  double largest = 0, total = 0;
  int squares = 0;
  for (int32_t top = 0; top < Height; top += Square) {
    for (int32_t left = 0; left < Width; left += Square) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int32_t y = top; y < top + Square; ++y) {
          for (int32_t x = left; x < left + Square; ++x) {
            const size_t i = static_cast<size_t>(y * Width + x);
            sum += (&out[i].red)[c] - (&sky[i].red)[c];
          }
        }
        const double off = std::abs(sum) / (Square * Square);
        largest = std::max(largest, off);
        total += off;
        ++squares;
      }
    }
  }
  // Measured: 5.3 levels at most (in a corner, beyond the palette's colours), 0.25 on average.
  EXPECT_LT(largest, 8.0);
  EXPECT_LT(total / squares, 0.4);
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

// Threads are the program's own, as many as --threads or OMP_NUM_THREADS say, and the result
// does not depend on how many there are.
TEST(QuorvantPictureThreads, StartsAsManyAsAskedAndGivesTheSamePicture) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  std::vector<Colour> gradient;
  for (int32_t y = 0; y < 96; ++y) {
    for (int32_t x = 0; x < 128; ++x) {
      gradient.push_back({static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 2),
                          static_cast<uint8_t>((x + y) % 256)});
    }
  }
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, {{"bild.png", EncodeRgbPng(128, 96, gradient)}});
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    int started;  // threads besides the first
  };
  const Case cases[] = {
      {{"--threads", "1"}, {}, 0},
      {{"--threads", "3"}, {}, 2},
      {{}, {"OMP_NUM_THREADS=2"}, 1},
      {{"--threads", "4"}, {"OMP_NUM_THREADS=2"}, 3},
      {{"--threads", "1"}, {"OMP_NUM_THREADS=8"}, 0},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? c.environment[0] : c.options[1]);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"bild.png", "out.bmp"});
    fs::remove(directory / "out.bmp");
    fs::remove(directory / "trace");
    RunPlan plan = MakeRunPlan(PICTURE_TOOL_PATH, directory, args);
    plan.base_environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
    plan.environment = c.environment;
    plan.wrapper = {
        "strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", (directory / "trace").string()};
    plan.deadline_seconds = 120;
    const PictureRun run = RunOne(plan);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    const std::string trace = ReadBytes(directory / "trace");
    int clones = 0;
    for (size_t at = trace.find("clone"); at != std::string::npos; at = trace.find("clone", at)) {
      ++clones;
      at = trace.find('\n', at);
    }
    EXPECT_EQ(c.started, clones) << trace;
    const std::string picture = ReadBytes(directory / "out.bmp");
    if (first.empty()) first = picture;
    EXPECT_TRUE(picture == first) << "the picture differs";
  }
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

// Started through the dynamic loader, /proc/self/exe is the loader: the program must not start
// itself again through it.
TEST(QuorvantPictureThreads, RunsWhenStartedThroughTheDynamicLoader) {
  const char* loader = "/lib64/ld-linux-x86-64.so.2";
  if (!fs::exists(loader)) GTEST_SKIP() << loader << " is not there";
  std::vector<Colour> gradient;
  for (int32_t i = 0; i < 64 * 48; ++i) {
    gradient.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 13), static_cast<uint8_t>(i * 7)});
  }
  const fs::path directory = MakeRunDirectory();
  WriteFiles(directory, {{"foto.jpg", EncodeJpeg(64, 48, gradient, 90)}});
  RunPlan plan = MakeRunPlan(PICTURE_TOOL_PATH, directory, {"foto.jpg", "karte.bmp"});
  plan.base_environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  plan.wrapper = {loader};
  const PictureRun run = RunOne(plan);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ("karte.bmp: 64 × 48 Pixel, 255 Farben (reduziert, gerastert), Textfarbe #000000\n",
            run.out);
  EXPECT_EQ(64, DecodeClassic(ReadBytes(directory / "karte.bmp")).width);
  if (!HasFailure()) fs::remove_all(directory.parent_path());
}

}  // namespace
