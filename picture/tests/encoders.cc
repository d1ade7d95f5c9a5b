/*
 * Builds whole PNG, JPEG and BMP files in memory for the tests, starts the program under test and
 * decodes the BMP it writes. Colours, or a palette with indices, go into an encoder that returns
 * the file as a byte string; the metadata functions then splice into such a finished string. The
 * BMP encoders pack their pixels first and leave the headers to one shared writer, which needs the
 * final sizes. Apart from a constant colour table nothing is shared between calls. Problems are
 * reported as GoogleTest failures, so the code must run inside a test.
 */
#include "encoders.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// MakeSample takes the first `palette_size` entries, so the order matters and at most eight
// colours can be asked for.
const Colour TestColours[] = {{0x10, 0x20, 0x30}, {0xF0, 0xA0, 0x50}, {0x00, 0x00, 0x00},
                              {0x30, 0xC0, 0xE0}, {0xFF, 0xFF, 0xFF}, {0x80, 0x40, 0x00},
                              {0x20, 0xE0, 0x40}, {0xC0, 0x30, 0x90}};

// The first call has no buffer and only asks for the size; the second writes into a string of that
// size. A row stride of 0 tells libpng that the rows follow each other without padding.
std::string WritePng(png_image& image, const void* pixels, const void* colour_map) {
  png_alloc_size_t size = 0;
  EXPECT_NE(0, png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colour_map));
  std::string out(size, '\0');
  EXPECT_NE(0, png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colour_map))
      << image.message;
  out.resize(size);
  return out;
}

// The zeroing is needed: libpng expects the `opaque` pointer to be null and reads the fields not
// set here, such as `flags`.
png_image StartPng(int32_t width, int32_t height, uint32_t format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.format = format;
  return image;
}

// Highest byte first: 0x0112 in two bytes gives 01 12. Bits above the requested bytes are dropped.
void PutBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
}

// Runs of equal pixels as encoded runs, stretches of three or more differing pixels in
// absolute mode, so that the decoder meets both.
void EncodeRunLengthRow(std::string& out, const uint8_t* row, int32_t width, bool four_bits) {
  // With 8 bits the row 5 5 5 7 becomes 03 05, 01 07, 00 00; with 4 bits it becomes 03 55, 01 70,
  // 00 00.
  int32_t x = 0;
  while (x < width) {
    // A count has one byte, hence the limit of 255; a longer run goes on as a new one.
    int32_t run = 1;
    while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 2) {
      out += static_cast<char>(run);
      // RLE4 takes a run's pixels in turn from the high and the low half of the byte, so an even
      // run needs the index in both.
      out += static_cast<char>(four_bits ? row[x] << 4 | row[x] : row[x]);
      x += run;
      continue;
    }
    // The stretch grows until the next pixel begins a run of its own. In 1 2 3 4 4 it stops at
    // three pixels, giving 00 03 01 02 03 00, and 4 4 follows as 02 04. The last pixel of a row
    // has no neighbour to compare with and joins the stretch.
    int32_t stretch = 1;
    while (x + stretch < width && stretch < 255 &&
           (x + stretch + 1 >= width || row[x + stretch] != row[x + stretch + 1])) {
      ++stretch;
    }
    // After a zero byte the values 0, 1 and 2 are escapes (end of line, end of bitmap, delta), so
    // absolute mode cannot express fewer than three pixels. One pixel goes out as a run of one and
    // the rest is looked at again.
    if (stretch < 3) {
      out += '\x01';
      out += static_cast<char>(four_bits ? row[x] << 4 : row[x]);
      ++x;
      continue;
    }
    out += '\0';
    out += static_cast<char>(stretch);
    std::string data;
    for (int32_t i = 0; i < stretch; ++i) {
      if (!four_bits) {
        data += static_cast<char>(row[x + i]);
      } else if (i % 2 == 0) {
        // Two pixels share a byte, the left one in the high half: 1 2 3 is stored as 12 30. An
        // even `i` opens the byte that the following odd `i` completes.
        data += static_cast<char>(row[x + i] << 4);
      } else {
        data.back() = static_cast<char>(data.back() | row[x + i]);
      }
    }
    // Absolute data must end on a 16-bit boundary; the count before it does not include this
    // filler byte.
    if (data.size() % 2 == 1) data += '\0';
    out += data;
    x += stretch;
  }
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  out += std::string("\0\0", 2);  // end of line
}

// Expects finished pixel data, already padded, and puts the file header, information header and
// palette or masks before it.
std::string WriteBmpHeaders(int32_t width, int32_t height, const BmpLayout& layout,
                            uint32_t compression, const std::string& palette_and_masks,
                            int palette_entries, const std::string& pixels,
                            const uint32_t masks[4]) {
  std::string info;
  const int32_t stored_height = layout.top_down ? -height : height;
  // The 12-byte header has 16-bit dimensions and no fields for compression or palette size. It
  // takes the plain height, so `top_down` belongs with the larger headers.
  if (layout.header_size == 12) {
    PutLittleEndian(info, 12, 4);
    PutLittleEndian(info, static_cast<uint32_t>(width), 2);
    PutLittleEndian(info, static_cast<uint32_t>(height), 2);
    PutLittleEndian(info, 1, 2);
    PutLittleEndian(info, static_cast<uint32_t>(layout.bits), 2);
  } else {
    PutLittleEndian(info, static_cast<uint32_t>(layout.header_size), 4);
    PutLittleEndian(info, static_cast<uint32_t>(width), 4);
    // A negative height goes out in two's complement: -2 becomes FE FF FF FF.
    PutLittleEndian(info, static_cast<uint32_t>(stored_height), 4);
    PutLittleEndian(info, 1, 2);
    PutLittleEndian(info, static_cast<uint32_t>(layout.bits), 2);
    PutLittleEndian(info, compression, 4);
    PutLittleEndian(info, pixels.size(), 4);
    PutLittleEndian(info, 3780, 4);
    PutLittleEndian(info, 3780, 4);
    PutLittleEndian(info, static_cast<uint32_t>(palette_entries), 4);
    PutLittleEndian(info, 0, 4);
    // The larger headers hold the masks themselves; with 40 bytes the caller passes them in
    // `palette_and_masks`.
    if (layout.header_size > 40) {
      for (int i = 0; i < 4; ++i) PutLittleEndian(info, masks[i], 4);
      PutLittleEndian(info, 0x73524742, 4);  // "sRGB"
      // 60 bytes are written by now, so a 108-byte header gets 48 zeros and a 124-byte one 64.
      info += std::string(static_cast<size_t>(layout.header_size) - info.size(), '\0');
    }
  }
  // For a 40-byte header and 256 palette entries of four bytes this is 14 + 40 + 1024 = 1078, the
  // offset DecodeClassic expects.
  const size_t offset = 14 + info.size() + palette_and_masks.size();
  std::string out = "BM";
  PutLittleEndian(out, offset + pixels.size(), 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, offset, 4);
  return out + info + palette_and_masks + pixels;
}

}  // namespace

void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The lookup is unchecked, so each index must be below the palette size; MakeSample ensures that
// with its remainder.
std::vector<Colour> Sample::Colours() const {
  std::vector<Colour> colours;
  for (uint8_t index : indices) colours.push_back(palette[index]);
  return colours;
}

// Here `at` throws for an index outside the palette. After an early return from DecodeClassic
// there are no indices and the result is empty.
std::vector<Colour> Classic::Colours() const {
  std::vector<Colour> colours;
  for (uint8_t index : indices) colours.push_back(palette.at(index));
  return colours;
}

Sample MakeSample(int32_t width, int32_t height, int palette_size) {
  Sample sample{width, height, {}, {}};
  sample.palette.assign(TestColours, TestColours + palette_size);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // With 8 colours row 0 starts 0 0 0 1 1 1 2 2 and row 1 starts 2 4 6 0 2. Row 0 alone
      // reaches all eight once the picture is 22 pixels wide.
      const int32_t index = y % 2 == 0 ? (x / 3) * (y + 1) + y : x + 2 * y + x * y;
      sample.indices.push_back(static_cast<uint8_t>(index % palette_size));
    }
  }
  return sample;
}

// Width and height must be at least 2, because the ramps divide by one less than each.
std::vector<Colour> MakeGradient(int32_t width, int32_t height) {
  std::vector<Colour> colours;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Red runs from 40 to 240, green from 30 to 230, and blue stays within 90 of 128, so no
      // channel leaves the byte range.
      Colour c{static_cast<uint8_t>(40 + 200 * x / (width - 1)),
               static_cast<uint8_t>(30 + 200 * y / (height - 1)),
               static_cast<uint8_t>(128 + 90 * std::sin(x * 0.2 + y * 0.1))};
      if (x < 4 && y < 4) c = {0, 0, 0};
      if (x >= width - 4 && y < 4) c = {2, 2, 2};
      colours.push_back(c);
    }
  }
  return colours;
}

std::string EncodeGreyPng(int32_t width, int32_t height, const std::vector<uint8_t>& grey) {
  png_image image = StartPng(width, height, PNG_FORMAT_GRAY);
  return WritePng(image, grey.data(), nullptr);
}

// The indices are passed one per byte; libpng picks the stored depth from the number of colours,
// for instance 4 bits for eight colours and 1 bit for two.
std::string EncodePalettePng(const Sample& sample) {
  png_image image = StartPng(sample.width, sample.height, PNG_FORMAT_RGB_COLORMAP);
  image.colormap_entries = static_cast<uint32_t>(sample.palette.size());
  std::vector<uint8_t> map;
  for (const Colour& c : sample.palette) map.insert(map.end(), {c.red, c.green, c.blue});
  return WritePng(image, sample.indices.data(), map.data());
}

std::string EncodeRgbaPng(int32_t width, int32_t height, const std::vector<Colour>& colours,
                          uint8_t alpha) {
  png_image image = StartPng(width, height, PNG_FORMAT_RGBA);
  std::vector<uint8_t> rgba;
  for (const Colour& c : colours) rgba.insert(rgba.end(), {c.red, c.green, c.blue, alpha});
  return WritePng(image, rgba.data(), nullptr);
}

std::string EncodeRgbPng(int32_t width, int32_t height, const std::vector<Colour>& colours) {
  png_image image = StartPng(width, height, PNG_FORMAT_RGB);
  std::vector<uint8_t> rgb;
  for (const Colour& c : colours) rgb.insert(rgb.end(), {c.red, c.green, c.blue});
  return WritePng(image, rgb.data(), nullptr);
}

// Uses libpng's lower-level interface, since the simplified one behind WritePng offers no
// interlacing.
std::string EncodeInterlacedPng(int32_t width, int32_t height, const std::vector<Colour>& colours) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t size) {
        // `out` is handed over as the I/O pointer and collects each piece libpng emits.
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (int32_t y = 0; y < height; ++y) {
    // The rows point straight into `colours`, which works only while Colour is exactly three bytes
    // in the order red, green, blue. libpng asks for non-const pointers but only reads through
    // them here.
    rows.push_back(const_cast<png_bytep>(
        reinterpret_cast<const uint8_t*>(&colours[static_cast<size_t>(y * width)])));
  }
  // Needs all rows at once, because it goes over them again for each Adam7 pass.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string EncodeJpeg(int32_t width, int32_t height, const std::vector<Colour>& colours,
                       int quality, const JpegCoding& coding) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates and enlarges the memory itself; the caller has to free
  // it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs the input colour space set beforehand and overwrites the coding parameters, so every
  // choice from `coding` must come after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Only component 0, the luma, changes; chroma stays at 1 × 1, so 2 × 2 here halves the chroma
  // resolution both ways.
  info.comp_info[0].h_samp_factor = coding.luma_across;
  info.comp_info[0].v_samp_factor = coding.luma_down;
  if (coding.progressive) jpeg_simple_progression(&info);
  // If both restart settings are non-zero, the one in rows wins: libjpeg computes the interval
  // from it when compression starts.
  info.restart_in_rows = coding.restart_rows;
  info.restart_interval = static_cast<unsigned int>(coding.restart_mcus);
  info.optimize_coding = coding.own_tables ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row;
  // jpeg_write_scanlines advances `next_scanline`, which therefore serves as loop counter and row
  // number.
  while (info.next_scanline < info.image_height) {
    row.clear();
    for (int32_t x = 0; x < width; ++x) {
      const Colour& c =
          colours[info.next_scanline * static_cast<size_t>(width) + static_cast<size_t>(x)];
      row.insert(row.end(), {c.red, c.green, c.blue});
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Pointer and size are final only after jpeg_finish_compress, and the bytes must be copied
  // before the buffer is freed.
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string EncodeBmp(const Sample& sample, const BmpLayout& layout) {
  const int entries = layout.palette_entries < 0 ? 1 << layout.bits : layout.palette_entries;
  std::string palette;
  for (int i = 0; i < entries; ++i) {
    // Entries beyond the sample's own palette get a filler colour that no index of the sample
    // refers to.
    const Colour c = i < static_cast<int>(sample.palette.size())
                         ? sample.palette[static_cast<size_t>(i)]
                         : Colour{0x55, 0x66, 0x77};
    palette += static_cast<char>(c.blue);
    palette += static_cast<char>(c.green);
    palette += static_cast<char>(c.red);
    // Palette entries have three bytes with the 12-byte header and four with the others.
    if (layout.header_size != 12) palette += '\0';
  }
  std::string pixels;
  for (int32_t r = 0; r < sample.height; ++r) {
    const int32_t y = layout.top_down ? r : sample.height - 1 - r;
    const uint8_t* row =
        &sample.indices[static_cast<size_t>(y) * static_cast<size_t>(sample.width)];
    if (layout.run_length) {
      EncodeRunLengthRow(pixels, row, sample.width, layout.bits == 4);
      continue;
    }
    std::string packed;
    int bits_used = 0;
    for (int32_t x = 0; x < sample.width; ++x) {
      if (bits_used % 8 == 0) packed += '\0';
      // The leftmost pixel takes the highest bits: with 4 bits per pixel the shifts are 4, 0, 4,
      // 0. An index must fit in `bits`, or it would spill into its neighbour.
      packed.back() =
          static_cast<char>(packed.back() | row[x] << (8 - layout.bits - bits_used % 8));
      bits_used += layout.bits;
    }
    // Rows are padded to four bytes: 5 bytes get 3 more. The outer remainder turns a padding of 4
    // into 0 for rows that already fit.
    packed += std::string((4 - packed.size() % 4) % 4, '\0');
    pixels += packed;
  }
  if (layout.run_length) pixels += std::string("\0\1", 2);  // end of bitmap
  const uint32_t compression = !layout.run_length ? 0 : layout.bits == 8 ? 1 : 2;
  const uint32_t no_masks[4] = {0, 0, 0, 0};
  // A stated count of 0 stands for the full 2^bits entries, so a shortened palette has to give its
  // real count.
  const int stated = layout.palette_entries < 0 ? 0 : layout.palette_entries;
  return WriteBmpHeaders(sample.width, sample.height, layout, compression, palette, stated, pixels,
                         no_masks);
}

std::string EncodeTrueColourBmp(int32_t width, int32_t height, const std::vector<Colour>& colours,
                                const BmpLayout& layout) {
  uint32_t masks[4] = {0, 0, 0, 0};
  // 16-bit pixels are packed as 5-6-5 below, so they need `bit_fields`; a plain 16-bit BMP means
  // 5-5-5.
  if (layout.bits == 16) masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
  if (layout.bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (layout.bits == 32 && layout.bit_fields) masks[3] = 0xFF000000;
  std::string pixels;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t y = layout.top_down ? r : height - 1 - r;
    std::string row;
    for (int32_t x = 0; x < width; ++x) {
      const Colour& c =
          colours[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      if (layout.bits == 16) {
        // F0 A0 50 becomes 0xF50A, stored as 0A F5. The low bits of each channel are lost, so the
        // exact colour cannot be read back.
        PutLittleEndian(row, uint32_t{c.red} >> 3 << 11 | uint32_t{c.green} >> 2 << 5 | c.blue >> 3,
                        2);
      } else {
        row += static_cast<char>(c.blue);
        row += static_cast<char>(c.green);
        row += static_cast<char>(c.red);
        // A reader that took the unused 0x5A for alpha would see partly transparent pixels.
        if (layout.bits == 32) row += layout.bit_fields ? '\xFF' : '\x5A';  // alpha, or unused
      }
    }
    row += std::string((4 - row.size() % 4) % 4, '\0');
    pixels += row;
  }
  std::string masks_after_header;
  // Only the 40-byte header has its masks behind it, and just three, without alpha. They count
  // towards the pixel offset.
  if (layout.bit_fields && layout.header_size == 40) {
    for (int i = 0; i < 3; ++i) PutLittleEndian(masks_after_header, masks[i], 4);
  }
  return WriteBmpHeaders(width, height, layout, layout.bit_fields ? 3 : 0, masks_after_header, 0,
                         pixels, masks);
}

// Nothing is padded, packed or checked, so a test can supply damaged or unusual data; a negative
// `height` reaches the header unchanged.
std::string AssembleBmp(int32_t width, int32_t height, int bits, uint32_t compression,
                        const std::vector<Colour>& palette, const std::string& pixels) {
  std::string entries;
  for (const Colour& c : palette) {
    entries += static_cast<char>(c.blue);
    entries += static_cast<char>(c.green);
    entries += static_cast<char>(c.red);
    entries += '\0';
  }
  BmpLayout layout;
  layout.bits = bits;
  const uint32_t no_masks[4] = {0, 0, 0, 0};
  return WriteBmpHeaders(width, height, layout, compression, entries,
                         static_cast<int>(palette.size()), pixels, no_masks);
}

std::filesystem::path MakeRunDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvant-picture-XXXXXX").string();
  // mkdtemp replaces the X's inside `pattern`, which afterwards holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  const std::filesystem::path run = std::filesystem::path(pattern) / "run";
  std::filesystem::create_directory(run);
  return run;
}

Classic DecodeClassic(const std::string& bytes) {
  Classic picture;
  // 1078 bytes are the two headers and 256 palette entries; with fewer, the reads below would run
  // past the end.
  if (bytes.size() < 1078) {
    ADD_FAILURE() << "output of " << bytes.size() << " bytes is shorter than the headers";
    return picture;
  }
  picture.width = static_cast<int32_t>(LittleEndianAt(bytes, 18, 4));
  picture.height = static_cast<int32_t>(LittleEndianAt(bytes, 22, 4));
  // Rows are rounded up to four bytes: a width of 5 gives a stride of 8.
  const uint32_t stride = (static_cast<uint32_t>(picture.width) + 3) / 4 * 4;
  const uint32_t data_size = stride * static_cast<uint32_t>(picture.height);
  EXPECT_EQ("BM", bytes.substr(0, 2));
  EXPECT_EQ(bytes.size(), LittleEndianAt(bytes, 2, 4)) << "file size";
  EXPECT_EQ(0u, LittleEndianAt(bytes, 6, 4)) << "reserved";
  EXPECT_EQ(1078u, LittleEndianAt(bytes, 10, 4)) << "pixel data offset";
  EXPECT_EQ(40u, LittleEndianAt(bytes, 14, 4)) << "information header size";
  EXPECT_GT(picture.width, 0);
  EXPECT_GT(picture.height, 0) << "rows must be stored bottom-up";
  EXPECT_EQ(1u, LittleEndianAt(bytes, 26, 2)) << "planes";
  EXPECT_EQ(8u, LittleEndianAt(bytes, 28, 2)) << "bits per pixel";
  EXPECT_EQ(0u, LittleEndianAt(bytes, 30, 4)) << "compression";
  EXPECT_EQ(data_size, LittleEndianAt(bytes, 34, 4)) << "pixel data size";
  EXPECT_EQ(256u, LittleEndianAt(bytes, 46, 4)) << "colours used";
  EXPECT_EQ(0u, LittleEndianAt(bytes, 50, 4)) << "important colours";
  EXPECT_EQ(1078u + data_size, bytes.size());
  // HasFailure also sees failures from earlier in the same test; the picture then comes back with
  // its dimensions but without palette or indices.
  if (testing::Test::HasFailure() || 1078u + data_size != bytes.size()) return picture;
  for (size_t i = 0; i < 256; ++i) {
    const size_t at = 54 + 4 * i;
    picture.palette.push_back({static_cast<uint8_t>(bytes[at + 2]),
                               static_cast<uint8_t>(bytes[at + 1]),
                               static_cast<uint8_t>(bytes[at])});
    EXPECT_EQ(0, bytes[at + 3]) << "palette entry " << i;
  }
  // The file stores the bottom row first, so walking backwards yields the top row first. Stepping
  // by `stride` leaves out the padding.
  for (int32_t y = picture.height - 1; y >= 0; --y) {
    const size_t row = 1078 + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < picture.width; ++x) {
      picture.indices.push_back(static_cast<uint8_t>(bytes[row + static_cast<size_t>(x)]));
    }
  }
  return picture;
}

PictureRun RunPicture(const std::filesystem::path& directory,
                      const std::vector<std::string>& args) {
  RunPlan plan = MakeRunPlan(PICTURE_TOOL_PATH, directory, args);
  plan.base_environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};  // German messages as UTF-8
  plan.deadline_seconds = 120;  // a guard against a hang, never a measure of speed
  return RunOne(plan);
}

// The argument starts with the four-letter type and must have at least those four bytes. The
// length counts the data alone, the checksum covers type and data: "IEND" gives a length of 0 and
// the checksum AE 42 60 82.
std::string PngChunk(const std::string& type_and_data) {
  std::string chunk;
  PutBigEndian(chunk, type_and_data.size() - 4, 4);
  chunk += type_and_data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()),
                          static_cast<uInt>(type_and_data.size()));
  PutBigEndian(chunk, crc, 4);
  return chunk;
}

// The result has 26 bytes. `orientation` is not checked, so values outside the standard's 1 to 8
// can be written too.
std::string MakeExifOrientation(int orientation, bool big_endian) {
  std::string tiff;
  auto put = [&](uint64_t value, int bytes) {
    if (big_endian) {
      PutBigEndian(tiff, value, bytes);
    } else {
      PutLittleEndian(tiff, value, bytes);
    }
  };
  tiff += big_endian ? "MM" : "II";
  put(42, 2);
  // Offsets count from the start of the TIFF data, whose header takes 2 + 2 + 4 = 8 bytes.
  put(8, 4);       // the first directory follows the header
  put(1, 2);       // one entry:
  put(0x0112, 2);  // the orientation,
  put(3, 2);       // a 16-bit number,
  put(1, 4);       // one of them,
  // A value shorter than four bytes sits at the front of its field in both byte orders, so the
  // filler follows it.
  put(static_cast<uint64_t>(orientation), 2);
  put(0, 2);  // the rest of the four value bytes
  put(0, 4);  // no further directory
  return tiff;
}

std::string AddPngExif(const std::string& png, const std::string& tiff) {
  // The signature has 8 bytes; the header chunk has 4 for the length, 4 for the type, 13 of data
  // and 4 for the checksum.
  constexpr size_t AfterHeaderChunk = 8 + 25;
  return png.substr(0, AfterHeaderChunk) + PngChunk("eXIf" + tiff) + png.substr(AfterHeaderChunk);
}

std::string AddJpegExif(const std::string& jpeg, const std::string& tiff) {
  std::string segment = "\xFF\xE1";
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  // The length includes its own two bytes but not the marker: 26 bytes of TIFF make a body of 32
  // and a length of 34. The field has 16 bits, so the body may have at most 65533 bytes.
  PutBigEndian(segment, body.size() + 2, 2);
  return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}
