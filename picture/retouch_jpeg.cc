// The photo is read whole first: a photo of one interleaved Huffman-coded scan (what cameras
// write) by jpeg_scan.h, which notes where each MCU's bits lie, any other by libjpeg into its
// coefficient arrays. The blocks of each band the paint needs are taken out, written as a
// small JPEG and decoded by libjpeg, so the band comes out as the whole photo decodes (a row
// and a column of MCUs around it give the chroma its neighbours). Each MCU the paint touched is
// transformed back here, with the photo's tables and sampling, into the band's blocks; the
// result is the photo's bits with those MCUs coded anew, or libjpeg's arrays with the bands put
// back, written out whole. libjpeg leaves by a long jump (jpeg_fault.h), so each call into it
// sits in a procedure that holds no object with a destructor.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/jpeg_fault.h"
#include "picture/jpeg_scan.h"
#include "picture/orientation.h"
#include "picture/retouch.h"

namespace {

// A quantisation table's steps as the transform divides by them. A hostile table may hold a
// step of 0, which multiplies whatever is stored by 0: it is taken as 1.
struct QuantSteps {
  float step[64];
};

QuantSteps StepsOf(const JQUANT_TBL& table) {
  QuantSteps steps{};
  for (int i = 0; i < 64; ++i) steps.step[i] = std::max<float>(1, table.quantval[i]);
  return steps;
}

struct Source {
  jpeg_decompress_struct info{};
  JpegFault fault{};
  jpeg_progress_mgr progress{};
  jvirt_barray_ptr* coefficients = nullptr;
  QuantSteps steps[MAX_COMPONENTS]{};  // each component's, once the header is read
};

// A band in whole MCUs: columns and rows of MCUs, [first, last).
struct McuBand {
  int32_t first_column = 0;
  int32_t last_column = 0;
  int32_t first_row = 0;
  int32_t last_row = 0;
};

// The photo's blocks of one band, each component's row after row of blocks.
struct BandBlocks {
  std::unique_ptr<JBLOCK[]> blocks[MAX_COMPONENTS];
  int64_t across[MAX_COMPONENTS] = {};  // blocks in a row
};

BandBlocks MakeBandBlocks(const jpeg_decompress_struct& info, const McuBand& band) {
  BandBlocks made;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    made.across[c] = int64_t{band.last_column - band.first_column} * component.h_samp_factor;
    const int64_t down = int64_t{band.last_row - band.first_row} * component.v_samp_factor;
    made.blocks[c] =
        std::make_unique_for_overwrite<JBLOCK[]>(static_cast<size_t>(made.across[c] * down));
  }
  return made;
}

// Component `c`'s row `row` of blocks of the band.
JBLOCK* BandRow(const BandBlocks& band, int c, int64_t row) {
  return band.blocks[c].get() + row * band.across[c];
}

// The pixels of an MCU across and down.
int32_t McuWidth(const jpeg_decompress_struct& info) { return info.max_h_samp_factor * DCTSIZE; }
int32_t McuHeight(const jpeg_decompress_struct& info) { return info.max_v_samp_factor * DCTSIZE; }

// The quantisation table component `c` names, as the header leaves it; none where the file
// names one it cannot have or never gives.
const JQUANT_TBL* QuantTableOf(const jpeg_decompress_struct& info, int c) {
  const int slot = info.comp_info[c].quant_tbl_no;
  return slot >= 0 && slot < NUM_QUANT_TBLS ? info.quant_tbl_ptrs[slot] : nullptr;
}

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
  // The tables as the header leaves them, which the frame's components name; a component
  // naming a table the file never gives cannot be decoded (libjpeg says so as it reads).
  for (int c = 0; c < source.info.num_components; ++c) {
    if (const JQUANT_TBL* table = QuantTableOf(source.info, c)) source.steps[c] = StepsOf(*table);
  }
  return true;
}

bool ReadCoefficients(Source& source) {
  if (setjmp(source.fault.jump) != 0) return false;
  source.coefficients = jpeg_read_coefficients(&source.info);
  return true;
}

// Whether libjpeg can write every coefficient the arrays hold with the standard's codes: a DC
// from -1024 to 1023, so that its difference from any other fits in 11 bits, an AC value within
// 10 bits. A damaged or hostile file can
// give libjpeg's reading others, which its writing would code as garbage without a word.
bool CanWriteCoefficients(Source& source, bool& can) {
  if (setjmp(source.fault.jump) != 0) return false;
  can = true;
  auto* const info = reinterpret_cast<j_common_ptr>(&source.info);
  for (int c = 0; c < source.info.num_components && can; ++c) {
    const jpeg_component_info& component = source.info.comp_info[c];
    for (JDIMENSION row = 0; row < component.height_in_blocks && can; ++row) {
      JBLOCKARRAY blocks =
          (*info->mem->access_virt_barray)(info, source.coefficients[c], row, 1, FALSE);
      for (JDIMENSION column = 0; column < component.width_in_blocks && can; ++column) {
        const JCOEF* block = blocks[0][column];
        can = block[0] >= -1024 && block[0] <= 1023;
        for (int k = 1; k < DCTSIZE2 && can; ++k) can = block[k] >= -1023 && block[k] <= 1023;
      }
    }
  }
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

// A JPEG of the blocks of `band`, `width` × `height` pixels, taken as they are. libjpeg's buffer
// is left for the caller to free.
bool WriteBandBlocks(Source& source, const BandBlocks& blocks, const McuBand& band, int32_t width,
                     int32_t height, unsigned char** buffer, unsigned long* size) {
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
    const auto down = static_cast<JDIMENSION>(source.info.comp_info[c].v_samp_factor);
    for (JDIMENSION row = 0; row < rows * down; ++row) {
      JBLOCKARRAY copy = (*into->mem->access_virt_barray)(into, arrays[c], row, 1, TRUE);
      std::memcpy(copy[0], BandRow(blocks, c, row),
                  static_cast<size_t>(blocks.across[c]) * sizeof(JBLOCK));
    }
  }
  jpeg_write_coefficients(&out, arrays);
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  return true;
}

// Copies the band's blocks between the photo's coefficient arrays and `blocks`: out of the
// arrays, or, with `back`, into them.
bool CopyBandBlocks(Source& source, const McuBand& band, BandBlocks& blocks, bool back) {
  if (setjmp(source.fault.jump) != 0) return false;
  auto* const info = reinterpret_cast<j_common_ptr>(&source.info);
  for (int c = 0; c < source.info.num_components; ++c) {
    const jpeg_component_info& component = source.info.comp_info[c];
    const auto down = static_cast<JDIMENSION>(component.v_samp_factor);
    const int64_t rows = int64_t{band.last_row - band.first_row} * component.v_samp_factor;
    for (int64_t row = 0; row < rows; ++row) {
      JBLOCKARRAY in = (*info->mem->access_virt_barray)(
          info, source.coefficients[c],
          static_cast<JDIMENSION>(band.first_row) * down + static_cast<JDIMENSION>(row), 1,
          back ? TRUE : FALSE);
      JBLOCK* photo = in[0] + static_cast<JDIMENSION>(band.first_column * component.h_samp_factor);
      const size_t bytes = static_cast<size_t>(blocks.across[c]) * sizeof(JBLOCK);
      if (back) {
        std::memcpy(photo, BandRow(blocks, c, row), bytes);
      } else {
        std::memcpy(BandRow(blocks, c, row), photo, bytes);
      }
    }
  }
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

// cos((2x + 1) u pi / 16), with the scale of the orthonormal transform, for the forward DCT:
// entry x * 8 + u, so that the eight frequencies of one sample sit side by side.
std::array<float, 64> MakeCosines() {
  std::array<float, 64> table{};
  for (int u = 0; u < 8; ++u) {
    const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
    for (int x = 0; x < 8; ++x) {
      table[static_cast<size_t>(x * 8 + u)] =
          static_cast<float>(scale * std::cos((2 * x + 1) * u * M_PI / 16));
    }
  }
  return table;
}

const std::array<float, 64> Cosines = MakeCosines();

// `value` rounded to the nearest integer, halves to even, as nearbyint does in the default
// rounding mode, without a call into the maths library.
float RoundToEven(float value) {
#if defined(__SSE2__)
  return static_cast<float>(_mm_cvtss_si32(_mm_set_ss(value)));
#else
  return std::nearbyint(value);
#endif
}

// into[u] = the sum over k of scalars[k * stride] * vectors[k * 8 + u], for u from 0 to 7, each
// sum taken in the order of k: one pass of the separable transform over one line of a block.
void SumScaledRows(const float* scalars, size_t stride, const float* vectors, float* into) {
#if defined(__SSE2__)
  __m128 low = _mm_setzero_ps();
  __m128 high = _mm_setzero_ps();
  for (size_t k = 0; k < 8; ++k) {
    const __m128 scalar = _mm_set1_ps(scalars[k * stride]);
    low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(vectors + k * 8), scalar));
    high = _mm_add_ps(high, _mm_mul_ps(_mm_loadu_ps(vectors + k * 8 + 4), scalar));
  }
  _mm_storeu_ps(into, low);
  _mm_storeu_ps(into + 4, high);
#else
  float sums[8] = {};
  for (size_t k = 0; k < 8; ++k) {
    for (size_t u = 0; u < 8; ++u) sums[u] += scalars[k * stride] * vectors[k * 8 + u];
  }
  std::copy(sums, sums + 8, into);
#endif
}

// One component's samples of a block (level-shifted), transformed and quantised by `steps`;
// gives the squared error the quantisation leaves in them (the transform keeps lengths).
double TransformBlock(const float (&samples)[64], const QuantSteps& steps, JCOEF* block) {
  float rows[64];  // each row of samples transformed across: rows[y * 8 + u]
  for (size_t y = 0; y < 8; ++y) SumScaledRows(samples + y * 8, 1, Cosines.data(), rows + y * 8);
  double error = 0;
  for (size_t v = 0; v < 8; ++v) {
    float sums[8];
    SumScaledRows(Cosines.data() + v, 8, rows, sums);
    for (size_t u = 0; u < 8; ++u) {
      // The DC coefficient of 8-bit samples stays within 11 bits, the others within 10.
      const float limit = v == 0 && u == 0 ? 2047.0F : 1023.0F;
      const float step = steps.step[v * 8 + u];
      const float quantised = std::clamp(RoundToEven(sums[u] / step), -limit, limit);
      block[v * 8 + u] = static_cast<JCOEF>(quantised);
      const float off = sums[u] - quantised * step;
      error += off * off;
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

// The samples of one block of a component that takes the mean of `across` × `down` pixels of
// `plane` (an MCU's, `mcu_width` across) for each sample, the block `bx`, `by` of the MCU; gives
// the squared distance of those pixels from their means. The common samplings get their own
// copies, with the counts known (Across and Down 0: taken from `across` and `down`).
template <int Across, int Down>
double SampleBlock(const float* plane, int32_t mcu_width, int32_t across, int32_t down, int32_t bx,
                   int32_t by, float (&samples)[64]) {
  const int32_t a = Across > 0 ? Across : across;
  const int32_t d = Down > 0 ? Down : down;
  const float share = 1.0F / static_cast<float>(a * d);
  double error = 0;
  for (int32_t j = 0; j < 8; ++j) {
    const float* line = plane + (by * 8 + j) * d * mcu_width + bx * 8 * a;
    for (int32_t i = 0; i < 8; ++i) {
      const float* first = line + i * a;
      float sum = 0;
      for (int32_t dy = 0; dy < d; ++dy) {
        for (int32_t dx = 0; dx < a; ++dx) sum += first[dy * mcu_width + dx];
      }
      samples[j * 8 + i] = sum * share;
      if (a * d == 1) continue;
      for (int32_t dy = 0; dy < d; ++dy) {
        for (int32_t dx = 0; dx < a; ++dx) {
          const double off = first[dy * mcu_width + dx] - sum * share;
          error += off * off;
        }
      }
    }
  }
  return error;
}

double SampleAnyBlock(const float* plane, int32_t mcu_width, int32_t across, int32_t down,
                      int32_t bx, int32_t by, float (&samples)[64]) {
  if (across == 1 && down == 1) return SampleBlock<1, 1>(plane, mcu_width, 1, 1, bx, by, samples);
  if (across == 2 && down == 2) return SampleBlock<2, 2>(plane, mcu_width, 2, 2, bx, by, samples);
  if (across == 2 && down == 1) return SampleBlock<2, 1>(plane, mcu_width, 2, 1, bx, by, samples);
  return SampleBlock<0, 0>(plane, mcu_width, across, down, bx, by, samples);
}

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
    const uint8_t* line = &pixels.rgb[RgbOffset(y, pixels.width, 0)];
    for (int32_t i = 0; i < mcu_width; ++i) {
      const int32_t x = std::min(column * mcu_width + i, pixels.width - 1);
      const uint8_t* p = line + static_cast<size_t>(x) * 3;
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
    for (int by = 0; by < component.v_samp_factor; ++by) {
      for (int bx = 0; bx < component.h_samp_factor; ++bx) {
        float samples[64];
        const double spread = SampleAnyBlock(planes[c], mcu_width, across, down, bx, by, samples);
        // A sample's error is each of its pixels' error.
        error +=
            ComponentWeight[c] *
            (spread + across * down * TransformBlock(samples, source.steps[c], into[c][by][bx]));
      }
    }
  }
  return error;
}

// The painted MCUs of `band` (`painted`, a row of MCUs after another) transformed into its
// blocks; `error` grows by the squared error they decode with at most.
void StoreMcus(const Source& source, const McuBand& band, BandBlocks& blocks, const Picture& pixels,
               const uint8_t* painted, double& error) {
  const int32_t across = band.last_column - band.first_column;
  for (int32_t row = 0; row < band.last_row - band.first_row; ++row) {
    for (int32_t column = 0; column < across; ++column) {
      if (painted[static_cast<size_t>(row) * static_cast<size_t>(across) +
                  static_cast<size_t>(column)] == 0) {
        continue;
      }
      JBLOCKROW rows[MAX_COMPONENTS][MAX_SAMP_FACTOR];
      JBLOCKARRAY into[MAX_COMPONENTS];
      for (int c = 0; c < source.info.num_components; ++c) {
        const jpeg_component_info& component = source.info.comp_info[c];
        for (int by = 0; by < component.v_samp_factor; ++by) {
          rows[c][by] = BandRow(blocks, c, int64_t{row} * component.v_samp_factor + by) +
                        column * component.h_samp_factor;
        }
        into[c] = rows[c];
      }
      error += TransformMcu(source, pixels, column, row, into);
    }
  }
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

// For the scan's reading and writing: the blocks of MCU `mcu` of the photo (`across` MCUs a
// row) in the band that holds it, where one does and `wanted` (each band's marks of its MCUs;
// null for all) asks for it.
McuBlocks BlocksOfBands(const jpeg_decompress_struct& info, const std::vector<McuBand>& bands,
                        std::vector<BandBlocks>& blocks, int64_t across,
                        const std::vector<std::vector<uint8_t>>* wanted) {
  return [&info, &bands, &blocks, across, wanted](int64_t mcu, JBLOCK** out) {
    const int64_t row = mcu / across;
    const int64_t column = mcu % across;
    for (size_t i = 0; i < bands.size(); ++i) {
      const McuBand& band = bands[i];
      if (row < band.first_row || row >= band.last_row || column < band.first_column ||
          column >= band.last_column) {
        continue;
      }
      const int64_t r = row - band.first_row;
      const int64_t c = column - band.first_column;
      if (wanted != nullptr &&
          (*wanted)[i][static_cast<size_t>(r * (band.last_column - band.first_column) + c)] == 0) {
        return false;
      }
      size_t b = 0;
      for (int k = 0; k < info.num_components; ++k) {
        const jpeg_component_info& component = info.comp_info[k];
        for (int by = 0; by < component.v_samp_factor; ++by) {
          JBLOCK* line = BandRow(blocks[i], k, r * component.v_samp_factor + by);
          for (int bx = 0; bx < component.h_samp_factor; ++bx) {
            out[b++] = line + c * component.h_samp_factor + bx;
          }
        }
      }
      return true;
    }
    return false;
  };
}

// The start of the result: its EXIF segment, or where it has none a JFIF segment with the
// photo's version and density, as libjpeg would write it.
std::string MakeHead(const jpeg_decompress_struct& info, std::span<const uint8_t> exif) {
  std::string head = "\xff\xd8";
  const auto put16 = [&head](size_t value) {
    head.push_back(static_cast<char>(value >> 8 & 0xFF));
    head.push_back(static_cast<char>(value & 0xFF));
  };
  if (!exif.empty()) {
    head.append("\xff\xe1", 2);
    put16(2 + 6 + exif.size());
    head.append("Exif\0\0", 6);
    head.append(reinterpret_cast<const char*>(exif.data()), exif.size());
    return head;
  }
  const bool seen = info.saw_JFIF_marker != 0;
  head.append("\xff\xe0", 2);
  put16(16);
  head.append("JFIF\0", 5);
  head.push_back(static_cast<char>(seen ? info.JFIF_major_version : 1));
  head.push_back(static_cast<char>(seen ? info.JFIF_minor_version : 1));
  head.push_back(static_cast<char>(info.density_unit));
  put16(info.X_density);
  put16(info.Y_density);
  head.append("\0\0", 2);
  return head;
}

// The photo's coefficient arrays written by libjpeg, into `out`.
void WriteWithLibjpeg(Source& source, std::span<const uint8_t> bytes, std::span<const uint8_t> exif,
                      std::string& out, std::string& error) {
  // Room for the photo as it came and the EXIF, so that libjpeg does not grow its buffer by
  // copying it again and again; pages never written cost nothing.
  unsigned long size = static_cast<unsigned long>(bytes.size() + exif.size() + 65536);
  auto* const given = static_cast<unsigned char*>(std::malloc(size));
  unsigned char* buffer = given;
  if (buffer == nullptr) size = 0;
  if (WriteRetouched(source, exif, &buffer, &size)) {
    out.assign(reinterpret_cast<const char*>(buffer), size);
  } else {
    error = WriteFault;
  }
  // Where libjpeg outgrew the given buffer, it made its own and left the given one to free.
  if (buffer != given) std::free(buffer);
  std::free(given);
}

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
  if (!OpenSource(source, bytes, request.limits.max_jpeg_memory)) {
    error = std::string("JPEG: ") + source.fault.message;
    jpeg_destroy_decompress(&source.info);
    return result;
  }
  // The photo's bits are copied where its one scan can be read here; otherwise libjpeg holds
  // all of its coefficients. Either way the photo is read whole before the regions are asked
  // for, so that a damaged photo is reported first, as when it is decoded whole.
  std::optional<InterleavedScan> scan = FindInterleavedScan(bytes, source.info.num_components);
  // libjpeg refuses a component whose quantisation table the file never gives; it says so.
  for (int c = 0; c < source.info.num_components; ++c) {
    if (QuantTableOf(source.info, c) == nullptr) scan.reset();
  }
  ScanIndex index;
  bool copying = scan.has_value() && ReadScan(*scan, bytes, index);
  if (!copying && !ReadCoefficients(source)) {
    error = std::string("JPEG: ") + source.fault.message;
    jpeg_destroy_decompress(&source.info);
    return result;
  }
  const auto width = static_cast<int32_t>(source.info.image_width);
  const auto height = static_cast<int32_t>(source.info.image_height);
  const int32_t mcu_width = McuWidth(source.info);
  const int32_t mcu_height = McuHeight(source.info);
  const int64_t mcus_across = (width + mcu_width - 1) / mcu_width;
  const std::vector<McuBand> mcu_bands =
      GatherBands(steps.find_regions(), mcu_width, mcu_height, width, height);
  std::vector<BandBlocks> blocks;
  for (const McuBand& mcus : mcu_bands) blocks.push_back(MakeBandBlocks(source.info, mcus));
  const McuBlocks all = BlocksOfBands(source.info, mcu_bands, blocks, mcus_across, nullptr);
  for (size_t i = 0; i < mcu_bands.size() && error.empty(); ++i) {
    const bool read = copying ? ReadScanRows(*scan, bytes, index, mcu_bands[i].first_row,
                                             mcu_bands[i].last_row, all)
                              : CopyBandBlocks(source, mcu_bands[i], blocks[i], false);
    if (!read) error = "JPEG: die Datei ist beschädigt";
  }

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
    if (!WriteBandBlocks(source, blocks[i], mcus, band.pixels.width, band.pixels.height, &buffer,
                         &size)) {
      error = WriteFault;
    } else if (!DecodeBandPixels(buffer, size, band.pixels, fault)) {
      error = std::string("JPEG: ") + fault.message;
    }
    std::free(buffer);
  }
  const std::string exif = error.empty() ? steps.paint(bands) : "";
  double squared_error = 0;
  int64_t painted_pixels = 0;
  std::vector<std::vector<uint8_t>> painted(bands.size());
  for (size_t i = 0; i < bands.size() && error.empty(); ++i) {
    painted[i] = FindPaintedMcus(bands[i], mcu_width, mcu_height);
    StoreMcus(source, mcu_bands[i], blocks[i], bands[i].pixels, painted[i].data(), squared_error);
    painted_pixels += std::count(bands[i].painted.begin(), bands[i].painted.end(), uint8_t{1});
  }
  // The photo must stay as close outside the paint as a result of quality 95 would keep it;
  // where the paint covers much of a small photo, its own coarser tables might not.
  const double kept_pixels = static_cast<double>(int64_t{width} * height - painted_pixels);
  result.declined = error.empty() && squared_error > 0 &&
                    10 * std::log10(255.0 * 255.0 * kept_pixels / squared_error) < LeastPsnr;
  const std::span<const uint8_t> exif_bytes(reinterpret_cast<const uint8_t*>(exif.data()),
                                            exif.size());
  if (error.empty() && !result.declined && copying) {
    const McuBlocks changed = BlocksOfBands(source.info, mcu_bands, blocks, mcus_across, &painted);
    // A painted block may need a code that the photo's Huffman tables leave out (tables made
    // for that photo alone): then libjpeg writes it all.
    copying =
        WriteScan(*scan, bytes, index, changed, MakeHead(source.info, exif_bytes), result.file);
    if (!copying) {
      result.file.clear();
      if (!ReadCoefficients(source)) error = std::string("JPEG: ") + source.fault.message;
    }
  }
  if (error.empty() && !result.declined && !copying) {
    for (size_t i = 0; i < bands.size() && error.empty(); ++i) {
      if (!CopyBandBlocks(source, mcu_bands[i], blocks[i], true)) error = WriteFault;
    }
    bool can = false;
    if (error.empty() && !CanWriteCoefficients(source, can)) error = WriteFault;
    result.declined = error.empty() && !can;
    if (error.empty() && can) WriteWithLibjpeg(source, bytes, exif_bytes, result.file, error);
  }
  jpeg_destroy_decompress(&source.info);
  return result;
}
