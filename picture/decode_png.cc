// PNG through libpng, row by row, so that a large picture is reduced while it is read and only
// the output is held. libpng turns grey, palette, 16-bit and transparent rows alike into
// 8-bit RGBA here. Its errors leave by a long jump, so the calls sit in small procedures that
// hold no object with a destructor, and the buffers they fill belong to the caller.
// Interlaced pictures arrive in passes over the whole picture, so they are held whole.
// Grey and palette rows of up to 8 bits are read as stored and turned into colours here, a
// whole byte of pixels at a time where a large reduction takes boxes first: a picture of
// 2^31 one-bit pixels is then little more work than inflating its rows.
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/little_endian.h"
#include "picture/orientation.h"
#include "picture/picture.h"
#include "picture/reduce.h"

namespace {

// Deflate packs at most 1032 bytes into one, and a byte holds at most 8 pixels: a file far
// smaller than that for its pixels is a bomb.
constexpr int64_t PngPixelsPerByte = 1032 * 8;

struct PngReading {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const uint8_t> bytes;
  size_t at = 0;  // the next byte libpng reads
  char message[256] = "";
  bool own_message = false;  // the message is this decoder's, not libpng's English
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int colour_type = 0;
  int bit_depth = 0;
  bool interlaced = false;
  Orientation orientation = Upright;
  ColourSource colour;
};

[[noreturn]] void LeaveOnPngError(png_structp png, png_const_charp text) {
  auto* reading = static_cast<PngReading*>(png_get_error_ptr(png));
  std::snprintf(reading->message, sizeof reading->message, "%s", text);
  png_longjmp(png, 1);
}

// Leaves with a message of this decoder's own, in German already.
[[noreturn]] void LeaveWithOwnMessage(png_structp png, PngReading* reading, const char* text) {
  reading->own_message = true;
  png_error(png, text);
}

std::string DescribePngFault(const PngReading& reading) {
  return reading.own_message ? std::string(reading.message)
                             : TranslateLibraryMessage("libpng", reading.message);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

void ReadPngBytes(png_structp png, png_bytep into, size_t count) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  if (count > reading->bytes.size() - reading->at) {
    LeaveWithOwnMessage(png, reading, "die Datei endet zu früh");
  }
  std::memcpy(into, reading->bytes.data() + reading->at, count);
  reading->at += count;
}

// The chunks whose contents the program never uses: libpng would take memory for each of them
// as large as it claims to be, so they are skipped unread.
constexpr png_byte UnusedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL";

// cICP, which this libpng does not know, and the size of iCCP before libpng inflates it: the
// chunks before the picture data.
void ReadColourChunks(std::span<const uint8_t> bytes, ColourSource& colour) {
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = ReadBigEndian(bytes.data() + at, 4);
    const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (type == "IDAT" || length > bytes.size() - at - 12) return;
    if (type == "cICP" && length == 4) {
      colour.primaries = bytes[at + 8];
      colour.transfer = bytes[at + 9];
      colour.coding = "cICP";
    }
    if (type == "iCCP" && length > LargestColourProfile) colour.oversized = length;
    at += 12 + size_t{length};
  }
}

// The colour chunks libpng reads: iCCP, sRGB, gAMA and cHRM.
void ReadPngColour(PngReading* reading) {
  png_structp png = reading->png;
  png_infop info = reading->info;
  ColourSource& colour = reading->colour;
  ReadColourChunks(reading->bytes, colour);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr) {
    if (length > LargestColourProfile) {
      colour.oversized = length;
    } else {
      colour.profile.assign(reinterpret_cast<const char*>(profile), length);
    }
  }
  int intent = 0;
  colour.srgb = png_get_sRGB(png, info, &intent) != 0;
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0) colour.gamma = gamma;
  double* c = colour.chromaticities;
  if (png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) == 0) {
    std::fill(c, c + 8, 0.0);
  }
}

bool StartPng(PngReading* reading) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  png_structp png = reading->png;
  png_set_read_fn(png, reading, ReadPngBytes);
  // The sides are judged by the program's own limits, with its own words.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, UnusedChunks,
                              static_cast<int>(sizeof UnusedChunks / 5));
  png_read_info(png, reading->info);
  reading->width = png_get_image_width(png, reading->info);
  reading->height = png_get_image_height(png, reading->info);
  reading->colour_type = png_get_color_type(png, reading->info);
  reading->bit_depth = png_get_bit_depth(png, reading->info);
  reading->interlaced = png_get_interlace_type(png, reading->info) != PNG_INTERLACE_NONE;
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, reading->info, &exif_size, &exif) != 0 && exif != nullptr) {
    reading->orientation = ReadExifOrientation({exif, exif_size});
  }
  ReadPngColour(reading);
  return true;
}

// Grey and palette rows of up to 8 bits, read as stored.
bool IsPackedPng(const PngReading& reading) {
  return !reading.interlaced && reading.bit_depth <= 8 &&
         (reading.colour_type == PNG_COLOR_TYPE_GRAY ||
          reading.colour_type == PNG_COLOR_TYPE_PALETTE);
}

// Asks libpng for 8-bit RGBA rows, or for the rows as stored (`packed`), once the size is known
// to be within bounds: libpng takes its row buffers here.
bool PreparePngRows(PngReading* reading, bool packed) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  png_structp png = reading->png;
  if (!packed) {
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha already
    png_set_interlace_handling(png);
  }
  png_read_update_info(png, reading->info);
  const size_t bits = size_t{reading->width} * (packed ? size_t(reading->bit_depth) : 32);
  if (png_get_rowbytes(png, reading->info) != (bits + 7) / 8) {
    LeaveWithOwnMessage(png, reading, "unerwartete Zeilenlänge");
  }
  return true;
}

// The colour of each stored value of a grey or palette picture, laid over the background as
// libpng's expansion and LayRgbaOver would give it, and the sums of the colours of the pixels
// of each byte value.
struct PackedColours {
  int depth = 8;
  std::array<std::array<uint8_t, 3>, 256> colour{};
  std::array<std::array<uint32_t, 3>, 256> byte_sum{};
};

void FormPackedColours(const PngReading& reading, Backdrop under, PackedColours* colours) {
  png_structp png = reading.png;
  png_infop info = reading.info;
  const int depth = reading.bit_depth;
  const int values = 1 << depth;
  png_bytep trans_alpha = nullptr;
  int trans_count = 0;
  png_color_16p trans_colour = nullptr;
  const bool has_trans = png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_colour) != 0;
  png_colorp palette = nullptr;
  int palette_count = 0;
  if (reading.colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_get_PLTE(png, info, &palette, &palette_count);
  }
  colours->depth = depth;
  for (int value = 0; value < values; ++value) {
    uint8_t rgb[3] = {0, 0, 0};  // libpng's palette is black past its last entry
    uint8_t alpha = 255;
    if (reading.colour_type == PNG_COLOR_TYPE_PALETTE) {
      if (value < palette_count && palette != nullptr) {
        rgb[0] = palette[value].red;
        rgb[1] = palette[value].green;
        rgb[2] = palette[value].blue;
      }
      if (has_trans && trans_alpha != nullptr && value < trans_count) alpha = trans_alpha[value];
    } else {
      const auto grey = static_cast<uint8_t>(value * 255 / (values - 1));
      rgb[0] = rgb[1] = rgb[2] = grey;
      if (has_trans && trans_colour != nullptr && (trans_colour->gray & (values - 1)) == value) {
        alpha = 0;
      }
    }
    auto& colour = colours->colour[static_cast<size_t>(value)];
    colour[0] = BlendOver(rgb[0], alpha, under.red);
    colour[1] = BlendOver(rgb[1], alpha, under.green);
    colour[2] = BlendOver(rgb[2], alpha, under.blue);
  }
  const int per_byte = 8 / depth;
  for (int byte = 0; byte < 256; ++byte) {
    auto& sum = colours->byte_sum[static_cast<size_t>(byte)];
    for (int i = 0; i < per_byte; ++i) {
      const int value = (byte >> (8 - depth * (i + 1))) & (values - 1);
      for (size_t c = 0; c < 3; ++c) sum[c] += colours->colour[static_cast<size_t>(value)][c];
    }
  }
}

// The stored value of pixel `x` of a packed row.
inline size_t PackedValue(const uint8_t* row, size_t x, int depth) {
  const size_t bit = x * static_cast<size_t>(depth);
  const int shift = 8 - depth - static_cast<int>(bit % 8);
  return static_cast<size_t>((row[bit / 8] >> shift) & ((1 << depth) - 1));
}

// Hands one packed row to `reducer`: by whole bytes where each box holds whole bytes, else as
// colours pixel by pixel.
void TakePackedRow(const PackedColours& colours, const uint8_t* row, uint8_t* rgb,
                   BoxReducer* reducer) {
  const auto width = static_cast<size_t>(reducer->from_width);
  const int per_byte = 8 / colours.depth;
  if (reducer->factor == 1 || reducer->factor % per_byte != 0) {
    for (size_t x = 0; x < width; ++x) {
      const auto& colour = colours.colour[PackedValue(row, x, colours.depth)];
      std::copy(colour.begin(), colour.end(), rgb + x * 3);
    }
    TakeBoxRow(*reducer, rgb);
    return;
  }
  const auto factor = static_cast<size_t>(reducer->factor);
  const size_t bytes_per_box = factor / static_cast<size_t>(per_byte);
  const auto boxes = static_cast<size_t>(reducer->width);
  uint32_t* across = reducer->across.data();
  // Every box but the last is whole; the last may end inside a byte.
  for (size_t box = 0; box + 1 < boxes; ++box) {
    uint32_t sum[3] = {0, 0, 0};
    const uint8_t* bytes = row + box * bytes_per_box;
    for (size_t i = 0; i < bytes_per_box; ++i) {
      const auto& add = colours.byte_sum[bytes[i]];
      sum[0] += add[0];
      sum[1] += add[1];
      sum[2] += add[2];
    }
    for (size_t c = 0; c < 3; ++c) across[box * 3 + c] = sum[c];
  }
  uint32_t sum[3] = {0, 0, 0};
  for (size_t x = (boxes - 1) * factor; x < width; ++x) {
    const auto& colour = colours.colour[PackedValue(row, x, colours.depth)];
    for (size_t c = 0; c < 3; ++c) sum[c] += colour[c];
  }
  for (size_t c = 0; c < 3; ++c) across[(boxes - 1) * 3 + c] = sum[c];
  TakeBoxSums(*reducer, across);
}

bool ReadPackedPngRows(PngReading* reading, const PackedColours* colours, BoxReducer* reducer,
                       uint8_t* row, uint8_t* rgb) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  for (png_uint_32 y = 0; y < reading->height; ++y) {
    png_read_row(reading->png, row, nullptr);
    TakePackedRow(*colours, row, rgb, reducer);
  }
  png_read_end(reading->png, nullptr);
  return true;
}

bool ReadPngRows(PngReading* reading, BoxReducer* reducer, uint8_t* rgba, uint8_t* rgb,
                 Backdrop under) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  for (png_uint_32 y = 0; y < reading->height; ++y) {
    png_read_row(reading->png, rgba, nullptr);
    LayRgbaOver(rgba, rgb, reading->width, under);
    TakeBoxRow(*reducer, rgb);
  }
  png_read_end(reading->png, nullptr);
  return true;
}

bool ReadPngPasses(PngReading* reading, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reading->png)) != 0) return false;
  png_read_image(reading->png, rows);
  png_read_end(reading->png, nullptr);
  return true;
}

// The end chunk, which libpng does not insist on: without it the file has been cut short,
// even when all image data happens to be there.
bool HasEndChunk(std::span<const uint8_t> bytes) {
  static constexpr uint8_t End[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return std::search(bytes.begin(), bytes.end(), std::begin(End), std::end(End)) != bytes.end();
}

// A chunk that claims more bytes than the file has left, found before libpng reads it (libpng
// would take memory for the whole claim first); "" when every chunk up to the end chunk fits.
// A file that ends before its end chunk is left to the other checks.
std::string CheckPngChunkLengths(std::span<const uint8_t> bytes) {
  size_t at = 8;  // past the signature
  while (bytes.size() - at >= 8) {
    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i) length = length << 8 | bytes[at + i];
    const std::span<const uint8_t> type = bytes.subspan(at + 4, 4);
    const size_t left = bytes.size() - at - 8;
    if (length > left || left - length < 4) {  // the data and its checksum
      const bool named = std::all_of(type.begin(), type.end(), [](uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      });
      return "der Block " + (named ? std::string(type.begin(), type.end()) + " " : "") +
             "bei Byte " + std::to_string(at) + " gibt " + std::to_string(length) +
             " Byte an, die Datei hat dahinter nur noch " + std::to_string(left) + " Byte";
    }
    if (std::equal(type.begin(), type.end(), "IEND")) return "";
    at += 12 + size_t{length};
  }
  return "";
}

// Reads the rows of a started picture into a reducer to the planned size; "" or the reason.
std::string ReadPngPicture(PngReading& reading, const DecodeRequest& request, Picture& picture) {
  const size_t width = reading.width;
  const ReductionPlan plan =
      reading.interlaced
          ? ReductionPlan{0, 0, CheckPictureSize(reading.width, reading.height, request.limits)}
          : PlanReduction(reading.width, reading.height, reading.orientation, request);
  if (!plan.error.empty()) return plan.error;
  const int64_t pixels = int64_t{reading.width} * reading.height;
  if (pixels > static_cast<int64_t>(reading.bytes.size()) * PngPixelsPerByte) {
    return "die Datei (" + std::to_string(reading.bytes.size()) + " Byte) kann keine " +
           std::to_string(pixels) + " Pixel enthalten";
  }
  if (request.size_only) return "";
  if (!reading.interlaced) {
    const bool packed = IsPackedPng(reading);
    if (!PreparePngRows(&reading, packed)) return DescribePngFault(reading);
    const auto from_width = static_cast<int32_t>(reading.width);
    const auto from_height = static_cast<int32_t>(reading.height);
    const int32_t factor = ChooseBoxFactor(from_width, from_height, plan.width, plan.height,
                                           packed ? 8 / reading.bit_depth : 1);
    BoxReducer reducer = StartBoxReducing(from_width, from_height, plan.width, plan.height, factor);
    std::vector<uint8_t> rgb(width * 3);
    if (packed) {
      PackedColours colours;
      FormPackedColours(reading, request.background, &colours);
      std::vector<uint8_t> row(png_get_rowbytes(reading.png, reading.info));
      if (!ReadPackedPngRows(&reading, &colours, &reducer, row.data(), rgb.data())) {
        return DescribePngFault(reading);
      }
    } else {
      std::vector<uint8_t> rgba(width * 4);
      if (!ReadPngRows(&reading, &reducer, rgba.data(), rgb.data(), request.background)) {
        return DescribePngFault(reading);
      }
    }
    picture = FinishBoxReducing(reducer);
    return "";
  }
  if (!PreparePngRows(&reading, false)) return DescribePngFault(reading);
  std::vector<uint8_t> rgba(width * 4 * reading.height);
  std::vector<png_bytep> rows(reading.height);
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = &rgba[y * width * 4];
  if (!ReadPngPasses(&reading, rows.data())) return DescribePngFault(reading);
  picture.width = static_cast<int32_t>(reading.width);
  picture.height = static_cast<int32_t>(reading.height);
  picture.rgb.resize(width * 3 * reading.height);
  LayRgbaOver(rgba.data(), picture.rgb.data(), width * reading.height, request.background);
  return "";
}

}  // namespace

StoredPicture DecodePng(std::span<const uint8_t> bytes, const DecodeRequest& request) {
  StoredPicture stored;
  if (!HasEndChunk(bytes)) {
    stored.error = "PNG: die Datei endet vor dem IEND-Block";
    return stored;
  }
  if (std::string claim = CheckPngChunkLengths(bytes); !claim.empty()) {
    stored.error = "PNG: " + claim;
    return stored;
  }
  PngReading reading;
  reading.bytes = bytes;
  reading.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, LeaveOnPngError, IgnorePngWarning);
  if (reading.png != nullptr) reading.info = png_create_info_struct(reading.png);
  if (reading.info == nullptr) {
    png_destroy_read_struct(&reading.png, nullptr, nullptr);
    stored.error = "PNG: kein Speicher für den Dekoder";
    return stored;
  }
  std::string error = StartPng(&reading) ? ReadPngPicture(reading, request, stored.picture)
                                         : DescribePngFault(reading);
  png_destroy_read_struct(&reading.png, &reading.info, nullptr);
  if (!error.empty()) {
    stored.picture = {};
    stored.error = "PNG: " + error;
    return stored;
  }
  stored.stored_width = static_cast<int32_t>(reading.width);
  stored.stored_height = static_cast<int32_t>(reading.height);
  stored.orientation = reading.orientation;
  if (request.manage_colour) stored.colour = std::move(reading.colour);
  return stored;
}
