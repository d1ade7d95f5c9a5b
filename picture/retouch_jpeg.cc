// The photo's coefficients are read whole. Each band the paint needs is written out as a small
// JPEG of its blocks and decoded by libjpeg, so it comes out as the whole photo decodes (a row
// and a column of MCUs around it give the chroma its neighbours). Each MCU the paint touched is
// transformed back here, with the photo's tables and sampling, into the photo's coefficients,
// which are then written out. libjpeg leaves by a long jump (jpeg_fault.h), so each call into
// it sits in a procedure that holds no object with a destructor.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/jpeg_fault.h"
#include "picture/orientation.h"
#include "picture/retouch.h"

namespace {

struct Source {
  jpeg_decompress_struct info{};
  JpegFault fault{};
  jpeg_progress_mgr progress{};
  jvirt_barray_ptr* coefficients = nullptr;
};

// A band in whole MCUs: columns and rows of MCUs, [first, last).
struct McuBand {
  int32_t first_column = 0;
  int32_t last_column = 0;
  int32_t first_row = 0;
  int32_t last_row = 0;
};

// The pixels of an MCU across and down.
int32_t McuWidth(const jpeg_decompress_struct& info) { return info.max_h_samp_factor * DCTSIZE; }
int32_t McuHeight(const jpeg_decompress_struct& info) { return info.max_v_samp_factor * DCTSIZE; }

void StartSource(Source& source) {
  WatchJpegReading(source.fault, source.progress);
  source.info.err = &source.fault.manager;
}

bool OpenSource(Source& source, std::span<const uint8_t> bytes, int64_t max_memory) {
  if (setjmp(source.fault.jump) != 0) return false;
  jpeg_create_decompress(&source.info);
  // Set only now: creating the decompressor clears every field but the error manager.
  source.info.progress = &source.progress;
  source.info.mem->max_memory_to_use = static_cast<long>(max_memory);
  jpeg_mem_src(&source.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&source.info, TRUE);
  return true;
}

bool ReadCoefficients(Source& source) {
  if (setjmp(source.fault.jump) != 0) return false;
  source.coefficients = jpeg_read_coefficients(&source.info);
  return true;
}

// The bytes the whole photo's coefficients take.
int64_t CountCoefficientBytes(const jpeg_decompress_struct& info) {
  int64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const int64_t columns = (int64_t{component.width_in_blocks} + component.h_samp_factor - 1) /
                            component.h_samp_factor * component.h_samp_factor;
    const int64_t rows = (int64_t{component.height_in_blocks} + component.v_samp_factor - 1) /
                         component.v_samp_factor * component.v_samp_factor;
    bytes += columns * rows * static_cast<int64_t>(sizeof(JBLOCK));
  }
  return bytes;
}

// Makes `out` write to memory what it is given, with the photo's sampling and tables.
void StartLikeSource(Source& source, jpeg_compress_struct& out, unsigned char** buffer,
                     unsigned long* size) {
  jpeg_create_compress(&out);
  jpeg_mem_dest(&out, buffer, size);
  jpeg_copy_critical_parameters(&source.info, &out);
}

// A JPEG of the photo's blocks in `band`, `width` × `height` pixels, taken as they are.
// libjpeg's buffer is left for the caller to free.
bool WriteBandBlocks(Source& source, const McuBand& band, int32_t width, int32_t height,
                     unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct out{};
  JpegFault fault{};
  WatchJpegWriting(fault);
  out.err = &fault.manager;
  if (setjmp(fault.jump) != 0) {
    jpeg_destroy_compress(&out);
    return false;
  }
  StartLikeSource(source, out, buffer, size);
  out.image_width = static_cast<JDIMENSION>(width);
  out.image_height = static_cast<JDIMENSION>(height);
  auto* const into = reinterpret_cast<j_common_ptr>(&out);
  auto* const from = reinterpret_cast<j_common_ptr>(&source.info);
  const auto columns = static_cast<JDIMENSION>(band.last_column - band.first_column);
  const auto rows = static_cast<JDIMENSION>(band.last_row - band.first_row);
  jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
  for (int c = 0; c < source.info.num_components; ++c) {
    const jpeg_component_info& component = source.info.comp_info[c];
    arrays[c] = (*out.mem->request_virt_barray)(
        into, JPOOL_IMAGE, FALSE, columns * static_cast<JDIMENSION>(component.h_samp_factor),
        rows * static_cast<JDIMENSION>(component.v_samp_factor),
        static_cast<JDIMENSION>(component.v_samp_factor));
  }
  (*out.mem->realize_virt_arrays)(into);
  for (int c = 0; c < source.info.num_components; ++c) {
    const jpeg_component_info& component = source.info.comp_info[c];
    const auto across = static_cast<JDIMENSION>(component.h_samp_factor);
    const auto down = static_cast<JDIMENSION>(component.v_samp_factor);
    for (JDIMENSION row = 0; row < rows * down; ++row) {
      JBLOCKARRAY in = (*from->mem->access_virt_barray)(
          from, source.coefficients[c], static_cast<JDIMENSION>(band.first_row) * down + row, 1,
          FALSE);
      JBLOCKARRAY copy = (*into->mem->access_virt_barray)(into, arrays[c], row, 1, TRUE);
      std::memcpy(copy[0], in[0] + static_cast<JDIMENSION>(band.first_column) * across,
                  columns * across * sizeof(JBLOCK));
    }
  }
  jpeg_write_coefficients(&out, arrays);
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  return true;
}

// The pixels of a JPEG in memory, into `pixels` (of its size, allocated by the caller).
bool DecodeBandPixels(const unsigned char* bytes, unsigned long size, Picture& pixels,
                      JpegFault& fault) {
  jpeg_decompress_struct band{};
  jpeg_progress_mgr progress{};
  WatchJpegReading(fault, progress);
  band.err = &fault.manager;
  if (setjmp(fault.jump) != 0) {
    jpeg_destroy_decompress(&band);
    return false;
  }
  jpeg_create_decompress(&band);
  jpeg_mem_src(&band, bytes, size);
  jpeg_read_header(&band, TRUE);
  band.out_color_space = JCS_RGB;
  jpeg_start_decompress(&band);
  while (band.output_scanline < band.output_height) {
    JSAMPROW row = &pixels.rgb[RgbOffset(band.output_scanline, pixels.width, 0)];
    jpeg_read_scanlines(&band, &row, 1);
  }
  jpeg_finish_decompress(&band);
  jpeg_destroy_decompress(&band);
  return true;
}

// cos((2x + 1) u pi / 16), with the scale of the orthonormal transform, for the forward DCT.
std::array<float, 64> MakeCosines() {
  std::array<float, 64> table{};
  for (int u = 0; u < 8; ++u) {
    const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
    for (int x = 0; x < 8; ++x) {
      table[static_cast<size_t>(u * 8 + x)] =
          static_cast<float>(scale * std::cos((2 * x + 1) * u * M_PI / 16));
    }
  }
  return table;
}

// One component's samples of a block (level-shifted), transformed and quantised by `table`;
// gives the squared error the quantisation leaves in them (the transform keeps lengths).
double TransformBlock(const float (&samples)[64], const JQUANT_TBL& table, JCOEF* block) {
  double error = 0;
  static const std::array<float, 64> cosines = MakeCosines();
  float rows[64];
  for (int y = 0; y < 8; ++y) {
    for (int u = 0; u < 8; ++u) {
      float sum = 0;
      for (int x = 0; x < 8; ++x)
        sum += cosines[static_cast<size_t>(u * 8 + x)] * samples[y * 8 + x];
      rows[y * 8 + u] = sum;
    }
  }
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      float sum = 0;
      for (int y = 0; y < 8; ++y) sum += cosines[static_cast<size_t>(v * 8 + y)] * rows[y * 8 + u];
      // The DC coefficient of 8-bit samples stays within 11 bits, the others within 10.
      const float limit = v == 0 && u == 0 ? 2047.0F : 1023.0F;
      // A hostile table may hold a step of 0, which multiplies whatever is stored by 0.
      const float step = std::max<float>(1, table.quantval[v * 8 + u]);
      const float quantised = std::clamp(std::nearbyint(sum / step), -limit, limit);
      block[v * 8 + u] = static_cast<JCOEF>(quantised);
      error += (sum - quantised * step) * (sum - quantised * step);
    }
  }
  return error;
}

// What an error in each component costs the red, green and blue it decodes to, on the mean of
// the three (JFIF's equations): Y counts in all three, Cb in green and blue, Cr in red and green.
constexpr double ComponentWeight[3] = {1.0, (0.344136 * 0.344136 + 1.772 * 1.772) / 3,
                                       (1.402 * 1.402 + 0.714136 * 0.714136) / 3};

// The largest MCU: four samples of the widest component across and down, eight each.
constexpr int LargestMcuSide = MAX_SAMP_FACTOR * DCTSIZE;

// The MCU at (`column`, `row`) of `band` (in MCUs within it), from the band's pixels, as the
// photo's components sample it: each component's sample is the mean of the pixels it stands
// for, the edges of the photo repeated as an encoder repeats them. Gives the squared error, on
// the mean of red, green and blue, that the MCU's pixels decode with at most: the
// quantisation's, and each pixel's distance from the mean its chroma is sampled as.
double TransformMcu(const Source& source, const Picture& pixels, int32_t column, int32_t row,
                    const JBLOCKARRAY* into) {
  double error = 0;
  const jpeg_decompress_struct& info = source.info;
  const int32_t mcu_width = McuWidth(info);
  const int32_t mcu_height = McuHeight(info);
  // The MCU's pixels in Y, Cb and Cr (JFIF's equations), level-shifted by 128.
  float planes[3][LargestMcuSide * LargestMcuSide];
  for (int32_t j = 0; j < mcu_height; ++j) {
    const int32_t y = std::min(row * mcu_height + j, pixels.height - 1);
    for (int32_t i = 0; i < mcu_width; ++i) {
      const int32_t x = std::min(column * mcu_width + i, pixels.width - 1);
      const uint8_t* p = &pixels.rgb[RgbOffset(y, pixels.width, x)];
      const float r = p[0];
      const float g = p[1];
      const float b = p[2];
      const int at = j * mcu_width + i;
      planes[0][at] = 0.299F * r + 0.587F * g + 0.114F * b - 128;
      planes[1][at] = -0.168736F * r - 0.331264F * g + 0.5F * b;
      planes[2][at] = 0.5F * r - 0.418688F * g - 0.081312F * b;
    }
  }
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const int32_t across = info.max_h_samp_factor / component.h_samp_factor;
    const int32_t down = info.max_v_samp_factor / component.v_samp_factor;
    const float share = 1.0F / static_cast<float>(across * down);
    const JQUANT_TBL& table = component.quant_table != nullptr
                                  ? *component.quant_table
                                  : *info.quant_tbl_ptrs[component.quant_tbl_no];
    for (int by = 0; by < component.v_samp_factor; ++by) {
      for (int bx = 0; bx < component.h_samp_factor; ++bx) {
        float samples[64];
        for (int j = 0; j < 8; ++j) {
          for (int i = 0; i < 8; ++i) {
            const int32_t x0 = (bx * 8 + i) * across;
            const int32_t y0 = (by * 8 + j) * down;
            float sum = 0;
            for (int32_t dy = 0; dy < down; ++dy) {
              for (int32_t dx = 0; dx < across; ++dx) {
                sum += planes[c][(y0 + dy) * mcu_width + x0 + dx];
              }
            }
            samples[j * 8 + i] = sum * share;
            for (int32_t dy = 0; dy < down && (across > 1 || down > 1); ++dy) {
              for (int32_t dx = 0; dx < across; ++dx) {
                const double off = planes[c][(y0 + dy) * mcu_width + x0 + dx] - sum * share;
                error += ComponentWeight[c] * off * off;
              }
            }
          }
        }
        // A sample's error is each of its pixels' error.
        error +=
            ComponentWeight[c] * across * down * TransformBlock(samples, table, into[c][by][bx]);
      }
    }
  }
  return error;
}

// The painted MCUs of `band` (`painted`, a row of MCUs after another) transformed into the
// photo's coefficients; `error` grows by the squared error they decode with at most.
bool StoreMcus(Source& source, const McuBand& band, const Picture& pixels, const uint8_t* painted,
               double& error) {
  if (setjmp(source.fault.jump) != 0) return false;
  auto* const info = reinterpret_cast<j_common_ptr>(&source.info);
  const int32_t across = band.last_column - band.first_column;
  for (int32_t row = 0; row < band.last_row - band.first_row; ++row) {
    // Each component's rows of blocks of this row of MCUs, and the blocks of each MCU in them.
    JBLOCKARRAY rows[MAX_COMPONENTS] = {};
    for (int c = 0; c < source.info.num_components; ++c) {
      const auto down = static_cast<JDIMENSION>(source.info.comp_info[c].v_samp_factor);
      rows[c] = (*info->mem->access_virt_barray)(
          info, source.coefficients[c], static_cast<JDIMENSION>(band.first_row + row) * down, down,
          TRUE);
    }
    for (int32_t column = 0; column < across; ++column) {
      if (painted[static_cast<size_t>(row) * static_cast<size_t>(across) +
                  static_cast<size_t>(column)] == 0) {
        continue;
      }
      JBLOCKROW blocks[MAX_COMPONENTS][MAX_SAMP_FACTOR];
      JBLOCKARRAY into[MAX_COMPONENTS];
      for (int c = 0; c < source.info.num_components; ++c) {
        const jpeg_component_info& component = source.info.comp_info[c];
        for (int by = 0; by < component.v_samp_factor; ++by) {
          blocks[c][by] = rows[c][by] + (band.first_column + column) * component.h_samp_factor;
        }
        into[c] = blocks[c];
      }
      error += TransformMcu(source, pixels, column, row, into);
    }
  }
  return true;
}

// The photo's coefficients as a JPEG file with `exif` in the place of the JFIF segment.
bool WriteRetouched(Source& source, std::span<const uint8_t> exif, unsigned char** buffer,
                    unsigned long* size) {
  jpeg_compress_struct out{};
  JpegFault fault{};
  WatchJpegWriting(fault);
  out.err = &fault.manager;
  if (setjmp(fault.jump) != 0) {
    jpeg_destroy_compress(&out);
    return false;
  }
  StartLikeSource(source, out, buffer, size);
  out.write_JFIF_header = exif.empty() ? TRUE : FALSE;
  jpeg_write_coefficients(&out, source.coefficients);
  if (!exif.empty()) {
    static constexpr uint8_t Header[] = {'E', 'x', 'i', 'f', 0, 0};
    jpeg_write_m_header(&out, JPEG_APP0 + 1, static_cast<unsigned int>(6 + exif.size()));
    for (uint8_t byte : Header) jpeg_write_m_byte(&out, byte);
    for (uint8_t byte : exif) jpeg_write_m_byte(&out, byte);
  }
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  return true;
}

// The MCUs of `band` that hold a pixel marked in `painted`, a row of MCUs after another.
std::vector<uint8_t> FindPaintedMcus(const PhotoBand& band, int32_t mcu_width, int32_t mcu_height) {
  const int32_t width = band.pixels.width;
  const int32_t across = (width + mcu_width - 1) / mcu_width;
  const int32_t down = (band.pixels.height + mcu_height - 1) / mcu_height;
  std::vector<uint8_t> marks(static_cast<size_t>(across) * static_cast<size_t>(down), 0);
  for (int32_t y = 0; y < band.pixels.height; ++y) {
    const uint8_t* row = &band.painted[static_cast<size_t>(y) * static_cast<size_t>(width)];
    uint8_t* into = &marks[static_cast<size_t>(y / mcu_height) * static_cast<size_t>(across)];
    const uint8_t* end = row + width;
    for (const uint8_t* at = std::find(row, end, uint8_t{1}); at != end;
         at = std::find(at + 1, end, uint8_t{1})) {
      into[(at - row) / mcu_width] = 1;
    }
  }
  return marks;
}

// Bands of whole MCUs that hold `regions` with an MCU all round them, within the photo of
// `across` × `down` MCUs: each run of MCU rows that some region reaches is one band, as wide as
// the widest of them there.
std::vector<McuBand> GatherBands(const std::vector<PixelBox>& regions, int32_t mcu_width,
                                 int32_t mcu_height, int32_t width, int32_t height) {
  const int32_t across = (width + mcu_width - 1) / mcu_width;
  const int32_t down = (height + mcu_height - 1) / mcu_height;
  std::vector<int32_t> first(static_cast<size_t>(down), across);  // per MCU row; across: none
  std::vector<int32_t> last(static_cast<size_t>(down), 0);
  for (const PixelBox& region : regions) {
    const int64_t left = std::max(0, region.x);
    const int64_t top = std::max(0, region.y);
    const int64_t right = std::min<int64_t>(width, int64_t{region.x} + region.width);
    const int64_t bottom = std::min<int64_t>(height, int64_t{region.y} + region.height);
    if (left >= right || top >= bottom) continue;
    const auto from_column = static_cast<int32_t>(std::max<int64_t>(0, left / mcu_width - 1));
    const auto to_column =
        static_cast<int32_t>(std::min<int64_t>(across, (right - 1) / mcu_width + 2));
    const auto from_row = static_cast<int32_t>(std::max<int64_t>(0, top / mcu_height - 1));
    const auto to_row =
        static_cast<int32_t>(std::min<int64_t>(down, (bottom - 1) / mcu_height + 2));
    for (int32_t row = from_row; row < to_row; ++row) {
      first[static_cast<size_t>(row)] = std::min(first[static_cast<size_t>(row)], from_column);
      last[static_cast<size_t>(row)] = std::max(last[static_cast<size_t>(row)], to_column);
    }
  }
  std::vector<McuBand> bands;
  for (int32_t row = 0; row < down; ++row) {
    const int32_t from = first[static_cast<size_t>(row)];
    const int32_t to = last[static_cast<size_t>(row)];
    if (from >= to) continue;
    if (!bands.empty() && bands.back().last_row == row) {
      McuBand& band = bands.back();
      band.first_column = std::min(band.first_column, from);
      band.last_column = std::max(band.last_column, to);
      band.last_row = row + 1;
    } else {
      bands.push_back({from, to, row, row + 1});
    }
  }
  return bands;
}

// The PSNR a painted photo keeps at least outside the paint, by the estimate of TransformMcu,
// which takes every error of a painted MCU as the photo's: the 40 dB a JPEG result promises,
// and a margin for what the estimate leaves out (the decoder's smoothing of the chroma, its
// rounding).
constexpr double LeastPsnr = 42;

constexpr const char* WriteFault =
    "libjpeg konnte das Bild nicht schreiben (zu wenig Arbeitsspeicher?)";

}  // namespace

std::optional<PictureSize> FindRetouchableJpeg(std::span<const uint8_t> bytes,
                                               const DecodeRequest& request, bool full_chroma) {
  Source source;
  StartSource(source);
  std::optional<PictureSize> size;
  if (OpenSource(source, bytes, request.limits.max_jpeg_memory)) {
    const jpeg_decompress_struct& info = source.info;
    const int orientation = ReadExifOrientation(bytes);
    const ReductionPlan plan =
        PlanReduction(info.image_width, info.image_height, orientation, request);
    const ColourSource colour = request.manage_colour ? ReadJpegProfile(bytes) : ColourSource{};
    const bool as_stored = plan.error.empty() && plan.width == int64_t{info.image_width} &&
                           plan.height == int64_t{info.image_height} &&
                           (request.keep_orientation || orientation == Upright);
    const bool srgb =
        colour.profile.empty() && !colour.broken && !colour.linked && colour.oversized == 0;
    const bool honest = int64_t{info.image_width} * info.image_height <=
                        static_cast<int64_t>(bytes.size()) * JpegPixelsPerByte;
    // The coefficients, with room beside them for the bands' own.
    const bool fits = CountCoefficientBytes(info) * 2 <= request.limits.max_jpeg_memory;
    // Each component's samples stand for whole pixels (libjpeg reads no other kind).
    bool whole = true;
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      whole = whole && info.max_h_samp_factor % component.h_samp_factor == 0 &&
              info.max_v_samp_factor % component.v_samp_factor == 0 &&
              (!full_chroma || (component.h_samp_factor == info.max_h_samp_factor &&
                                component.v_samp_factor == info.max_v_samp_factor));
    }
    if (as_stored && srgb && honest && fits && whole && info.jpeg_color_space == JCS_YCbCr &&
        info.num_components == 3 && info.data_precision == 8) {
      size = PictureSize{static_cast<int32_t>(info.image_width),
                         static_cast<int32_t>(info.image_height)};
    }
  }
  jpeg_destroy_decompress(&source.info);
  return size;
}

RetouchResult RetouchJpeg(std::span<const uint8_t> bytes, const DecodeRequest& request,
                          const RetouchSteps& steps) {
  RetouchResult result;
  std::string& error = result.error;
  Source source;
  StartSource(source);
  if (!OpenSource(source, bytes, request.limits.max_jpeg_memory) || !ReadCoefficients(source)) {
    error = std::string("JPEG: ") + source.fault.message;
    jpeg_destroy_decompress(&source.info);
    return result;
  }
  const auto width = static_cast<int32_t>(source.info.image_width);
  const auto height = static_cast<int32_t>(source.info.image_height);
  const int32_t mcu_width = McuWidth(source.info);
  const int32_t mcu_height = McuHeight(source.info);
  const std::vector<McuBand> mcu_bands =
      GatherBands(steps.find_regions(), mcu_width, mcu_height, width, height);

  std::vector<PhotoBand> bands(mcu_bands.size());
  for (size_t i = 0; i < bands.size() && error.empty(); ++i) {
    const McuBand& mcus = mcu_bands[i];
    PhotoBand& band = bands[i];
    band.left = mcus.first_column * mcu_width;
    band.top = mcus.first_row * mcu_height;
    band.pixels.width = std::min(width, mcus.last_column * mcu_width) - band.left;
    band.pixels.height = std::min(height, mcus.last_row * mcu_height) - band.top;
    band.pixels.rgb.resize(RgbOffset(band.pixels.height, band.pixels.width, 0));
    band.painted.resize(static_cast<size_t>(band.pixels.width) *
                        static_cast<size_t>(band.pixels.height));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    JpegFault fault{};
    if (!WriteBandBlocks(source, mcus, band.pixels.width, band.pixels.height, &buffer, &size)) {
      error = WriteFault;
    } else if (!DecodeBandPixels(buffer, size, band.pixels, fault)) {
      error = std::string("JPEG: ") + fault.message;
    }
    std::free(buffer);
  }
  const std::string exif = error.empty() ? steps.paint(bands) : "";
  double squared_error = 0;
  int64_t painted_pixels = 0;
  for (size_t i = 0; i < bands.size() && error.empty(); ++i) {
    const std::vector<uint8_t> painted = FindPaintedMcus(bands[i], mcu_width, mcu_height);
    if (!StoreMcus(source, mcu_bands[i], bands[i].pixels, painted.data(), squared_error)) {
      error = WriteFault;
    }
    painted_pixels += std::count(bands[i].painted.begin(), bands[i].painted.end(), uint8_t{1});
  }
  // The photo must stay as close outside the paint as a result of quality 95 would keep it;
  // where the paint covers much of a small photo, its own coarser tables might not.
  const double kept_pixels = static_cast<double>(int64_t{width} * height - painted_pixels);
  result.declined = error.empty() && squared_error > 0 &&
                    10 * std::log10(255.0 * 255.0 * kept_pixels / squared_error) < LeastPsnr;

  std::string& out = result.file;
  if (error.empty() && !result.declined) {
    // Room for the photo as it came and the EXIF, so that libjpeg does not grow its buffer
    // by copying it again and again; pages never written cost nothing.
    unsigned long size = static_cast<unsigned long>(bytes.size() + exif.size() + 65536);
    auto* const given = static_cast<unsigned char*>(std::malloc(size));
    unsigned char* buffer = given;
    if (buffer == nullptr) size = 0;
    const std::span<const uint8_t> exif_bytes(reinterpret_cast<const uint8_t*>(exif.data()),
                                              exif.size());
    if (WriteRetouched(source, exif_bytes, &buffer, &size)) {
      out.assign(reinterpret_cast<const char*>(buffer), size);
    } else {
      error = WriteFault;
    }
    // Where libjpeg outgrew the given buffer, it made its own and left the given one to free.
    if (buffer != given) std::free(buffer);
    std::free(given);
  }
  jpeg_destroy_decompress(&source.info);
  return result;
}
